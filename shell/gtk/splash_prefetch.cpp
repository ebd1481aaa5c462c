#include "splash_prefetch.h"

#include <fontconfig/fontconfig.h>
#include <png.h>

namespace virelo::shell::gtk {
namespace {

// A logo is a few hundred pixels on a side; anything far larger is not one.
constexpr png_uint_32 kMaxLogoSide = 4096;

}  // namespace

SplashPrefetch::SplashPrefetch(std::optional<std::filesystem::path> logo)
    : file_(std::move(logo)) {
  fontConfig_ = std::thread([] { FcInit(); });
  if (!file_) return;
  logoReader_ = std::thread([this] {
    // Straight RGBA: the same pixels as GdkPixbuf's own PNG loader gives.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file_->c_str())) return;
    if (image.width == 0 || image.height == 0 || image.width > kMaxLogoSide ||
        image.height > kMaxLogoSide) {
      png_image_free(&image);
      return;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return;
    width_ = int(image.width);
    height_ = int(image.height);
    rgba_ = std::move(pixels);
  });
}

SplashPrefetch::~SplashPrefetch() {
  if (logoReader_.joinable()) logoReader_.join();
  fontConfig_.join();
}

std::pair<std::filesystem::path, GdkPixbuf*> SplashPrefetch::takeLogo() {
  if (logoReader_.joinable()) logoReader_.join();
  if (rgba_.empty()) return {std::filesystem::path(), nullptr};
  auto* pixels = new std::vector<uint8_t>(std::move(rgba_));
  GdkPixbuf* logo = gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, width_, height_, width_ * 4,
      [](guchar*, gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }, pixels);
  return {*file_, logo};
}

}  // namespace virelo::shell::gtk
