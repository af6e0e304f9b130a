/*
 * Clears the display's keyboard focus over a short-lived connection of its own, synced before it
 * closes.
 */
#include "e2e/player/x11_focus.h"

#include <X11/Xlib.h>

namespace zq::test_support {

bool drop_keyboard_focus() {
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return false;
  XSetInputFocus(display, None, RevertToNone, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace zq::test_support
