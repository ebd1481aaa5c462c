#include "conversions.h"

namespace virelo::shell::cocoa {

NSString* toNSString(const std::string& text) {
  NSString* s = [[NSString alloc] initWithBytes:text.data()
                                         length:text.size()
                                       encoding:NSUTF8StringEncoding];
  return s ?: @"";
}

std::string toStdString(NSString* text) { return toUtf8(text).value_or(std::string()); }

std::optional<std::string> toUtf8(NSString* text) {
  if (!text) return std::nullopt;
  // Not UTF8String: it stops at an embedded NUL and answers NULL for lone surrogates.
  NSData* data = [text dataUsingEncoding:NSUTF8StringEncoding allowLossyConversion:NO];
  if (!data) return std::nullopt;
  if (data.length == 0) return std::string();
  return std::string(static_cast<const char*>(data.bytes), data.length);
}

NSURL* fileURL(const std::filesystem::path& path, bool isDirectory) {
  return [NSURL fileURLWithFileSystemRepresentation:path.c_str()
                                        isDirectory:isDirectory
                                      relativeToURL:nil];
}

std::filesystem::path toPath(NSURL* url) {
  // NULL for nil and for URLs that are not file URLs.
  const char* representation = url.fileSystemRepresentation;
  return representation ? std::filesystem::path(representation) : std::filesystem::path();
}

NSRect toNSRect(const Rect& rect) {
  return NSMakeRect(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

Rect toRect(NSRect rect) {
  return Rect{{rect.origin.x, rect.origin.y}, {rect.size.width, rect.size.height}};
}

NSSize toNSSize(const Size& size) { return NSMakeSize(size.width, size.height); }

NSColor* toNSColor(const Color& color) {
  if (color.red == color.green && color.green == color.blue)
    return [NSColor colorWithCalibratedWhite:color.red alpha:color.alpha];
  return [NSColor colorWithCalibratedRed:color.red
                                   green:color.green
                                    blue:color.blue
                                   alpha:color.alpha];
}

}  // namespace virelo::shell::cocoa
