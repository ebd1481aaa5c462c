// The engine's context: where WebKit keeps the page's website data and its cache.

#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>

#include "gtk_platform.h"

namespace virelo::shell::gtk {
namespace {

// Best effort: a folder that cannot be moved stays where it was, and the engine starts afresh.
void moveEarlierFolder(const std::filesystem::path& earlier, const std::filesystem::path& now) {
  std::error_code ec;
  if (!std::filesystem::is_directory(earlier, ec) || std::filesystem::exists(now, ec)) return;
  std::filesystem::create_directories(now.parent_path(), ec);
  std::filesystem::rename(earlier, now, ec);
}

// The response policy never asks for a download; whatever starts one anyway (the engine's own
// menu, a page's download attribute) is cancelled before it writes a byte.
void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::fprintf(stderr, "Virelo: a download the page started was cancelled (%.200s)\n",
               uri ? uri : "no address");
}

}  // namespace

// WebKit's default context keeps its files in folders named after the program
// ($XDG_CACHE_HOME/app.virelo.Launcher, ...), apart from the data root: a second name for the
// app, left behind when the data root is removed. What an earlier build kept there (the page's
// storage) moves over once.
WebKitWebContext* GtkPlatform::webContext() {
  if (!webContext_) {
    const auto data = dataRoot() / "WebKit", cache = cacheRoot() / "WebKit";
    moveEarlierFolder(std::filesystem::path(g_get_user_data_dir()) / kApplicationId, data);
    moveEarlierFolder(std::filesystem::path(g_get_user_cache_dir()) / kApplicationId, cache);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    webContext_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    g_signal_connect(webContext_, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
  }
  return webContext_;
}

}  // namespace virelo::shell::gtk
