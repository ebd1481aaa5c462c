// settings.json contents.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  virelo::shell::parseStoredLanguage(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
