// A test helper's own connection to the display, closed when it goes; for the helpers' sources
// that speak Xlib themselves (the X headers' macros stay out of the tests).
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace zq::test_support {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

inline DisplayHandle open_display() {
  return DisplayHandle(XOpenDisplay(nullptr));
}

}  // namespace zq::test_support
