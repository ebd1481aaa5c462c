// Facts about the running bundle, the data root and the secure random source; safe on any
// thread.

#include "cocoa_platform.h"

#import <Security/Security.h>

#include "conversions.h"

namespace virelo::shell::cocoa {

std::optional<std::string> CocoaPlatform::bundleIdentifier() {
  // nil for an executable started outside an application bundle.
  NSString* identifier = [NSBundle mainBundle].bundleIdentifier;
  if (identifier.length == 0) return std::nullopt;
  return toStdString(identifier);
}

std::filesystem::path CocoaPlatform::bundlePath() {
  return toPath([NSBundle mainBundle].bundleURL);
}

std::vector<std::filesystem::path> CocoaPlatform::hostBinaryFolders() {
  const std::filesystem::path contents = bundlePath() / "Contents";
  return {contents / "Helpers", contents / "MacOS"};
}

std::string CocoaPlatform::hostNotFoundText() {
  return "VireloHost helper was not found inside Virelo.app.";
}

std::optional<std::filesystem::path> CocoaPlatform::resourcePath(const std::string& name,
                                                                 const std::string& extension) {
  NSURL* url = [[NSBundle mainBundle] URLForResource:toNSString(name)
                                       withExtension:toNSString(extension)];
  if (!url) return std::nullopt;
  return toPath(url);
}

std::filesystem::path CocoaPlatform::dataRoot() {
  return std::filesystem::path(NSHomeDirectory().fileSystemRepresentation) / "Library" /
         "Application Support" / "Virelo";
}

bool CocoaPlatform::secureRandomBytes(uint8_t* out, size_t size) {
  return SecRandomCopyBytes(kSecRandomDefault, size, out) == errSecSuccess;
}

}  // namespace virelo::shell::cocoa
