#include "env.h"

#include <windows.h>

namespace virelo::bridge {

std::wstring GetEnvW(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  // A length not below the first size means the value grew in between.
  if (length == 0 || length >= size) return {};
  value.resize(length);
  return value;
}

}  // namespace virelo::bridge
