// Stand-in for libFuzzer's driver when the compiler has none: feeds every file named on
// the command line (or found in a named folder) to the target, then a few thousand
// deterministic pseudo-random inputs, so fuzz targets run as regression tests.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void runFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) runFile(e.path()), ++files;
    } else {
      runFile(p), ++files;
    }
  }
  std::mt19937_64 rng(0x5eed);
  std::vector<uint8_t> buf;
  for (int i = 0; i < 5000; ++i) {
    buf.resize(rng() % 512);
    // Mostly printable bytes with line ends, so text parsers get past their first check.
    for (auto& b : buf) {
      auto r = rng() % 16;
      b = r == 0   ? static_cast<uint8_t>(rng())
          : r == 1 ? '\n'
                   : static_cast<uint8_t>(' ' + rng() % 95);
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::printf("replayed %zu files and 5000 generated inputs\n", files);
  return 0;
}
