// Status bodies from the host.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  virelo::shell::decodeHostStatus(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
