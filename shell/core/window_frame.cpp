#include "window_frame.h"

#include <algorithm>

namespace virelo::shell {

Rect launcherWindowFrame(std::optional<Rect> visibleFrame) {
  const Rect visible = visibleFrame.value_or(Rect{{0, 0}, {1440, 900}});
  const double width =
      std::min(std::max(visible.size.width * 0.8, kLauncherMinSize.width), kLauncherMaxSize.width);
  const double height = std::min(std::max(visible.size.height * 0.8, kLauncherMinSize.height),
                                 kLauncherMaxSize.height);
  return Rect{{visible.origin.x + (visible.size.width - width) * 0.5,
               visible.origin.y + (visible.size.height - height) * 0.5},
              {width, height}};
}

}  // namespace virelo::shell
