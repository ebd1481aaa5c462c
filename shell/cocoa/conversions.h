#pragma once
// Every conversion between the core's C++ values and Foundation / AppKit values.

#import <AppKit/AppKit.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform.h"

namespace virelo::shell::cocoa {

// UTF-8 in both directions. Text that is not valid UTF-8, and nil, become the empty string.
NSString* toNSString(const std::string& text);
std::string toStdString(NSString* text);

// nullopt for nil, and for a string that has no UTF-8 form (lone surrogates).
std::optional<std::string> toUtf8(NSString* text);

NSURL* fileURL(const std::filesystem::path& path, bool isDirectory);
std::filesystem::path toPath(NSURL* url);

NSRect toNSRect(const Rect& rect);
Rect toRect(NSRect rect);
NSSize toNSSize(const Size& size);
// Calibrated colour; a grey (red = green = blue) becomes a calibrated white.
NSColor* toNSColor(const Color& color);

}  // namespace virelo::shell::cocoa
