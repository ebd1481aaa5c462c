#pragma once

#include <optional>

#include "platform.h"

namespace virelo::shell {

inline constexpr Size kLauncherMinSize{1024, 640};
inline constexpr Size kLauncherMaxSize{1440, 900};

// 0.8 of the visible frame, kept within 1024×640 and 1440×900, centred on it; without a screen
// the 1440×900 area at the origin stands in.
Rect launcherWindowFrame(std::optional<Rect> visibleFrame);

}  // namespace virelo::shell
