#pragma once
#include <string>

namespace virelo::bridge {

// The one environment lookup of the bridge: a missing variable, an empty one and one that
// cannot be read all give the empty string.
std::wstring GetEnvW(const wchar_t* name);

}  // namespace virelo::bridge
