// Waits until a window's content has been drawn, seen from outside: the first time a square at
// its centre holds anything but black (the server's root, under `Xvfb -br`, before the client
// paints). Prints the wall-clock time of that poll (seconds, as Python's time.time()).
// Usage: virelo_bench_drawn_probe <window-id> [timeout-seconds]

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Errors (a window that went away, one not yet viewable) only mean "not drawn yet".
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

bool drawn(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) ||
      attributes.map_state != IsViewable)
    return false;
  constexpr int kSide = 32;
  const int x = attributes.width / 2 - kSide / 2, y = attributes.height / 2 - kSide / 2;
  if (x < 0 || y < 0) return false;
  XImage* image = XGetImage(display, window, x, y, kSide, kSide, AllPlanes, ZPixmap);
  if (!image) return false;
  bool any = false;
  for (int row = 0; row < kSide && !any; ++row)
    for (int column = 0; column < kSide && !any; ++column)
      any = XGetPixel(image, column, row) != 0;
  XDestroyImage(image);
  return any;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <window-id> [timeout-seconds]\n", argv[0]);
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const double timeout = argc > 2 ? std::atof(argv[2]) : 30;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignoreErrors);
  const double deadline = now() + timeout;
  int status = 1;
  while (now() < deadline) {
    if (drawn(display, window)) {
      std::printf("%.6f\n", now());
      status = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  XCloseDisplay(display);
  return status;
}
