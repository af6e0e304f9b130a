/*
 * Holds one X display connection for the object's whole life and sends fake pointer and key events
 * to it through the XTest extension. Only the constructor and destructor check that the connection
 * opened, so callers check `ready` before any input method.
 */
#include "x_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zq::test_support {

struct XInput::Connection {
  Display* display = nullptr;
};

XInput::XInput() : connection_(std::make_unique<Connection>()) {
  connection_->display = XOpenDisplay(nullptr);
}

XInput::~XInput() {
  if (connection_->display)
    XCloseDisplay(connection_->display);
}

bool XInput::ready() const {
  return connection_->display != nullptr;
}

void XInput::click_and_type(int x, int y) {
  Display* display = connection_->display;
  // A screen number of -1 means the pointer's current screen, so the point is in that screen's
  // coordinates.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  const KeyCode key = XKeysymToKeycode(display, XStringToKeysym("a"));
  XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeKeyEvent(display, key, False, CurrentTime);
  // XFlush only sends the queued events, while `hold` and `let_go` use XSync and wait until the
  // server has handled them.
  XFlush(display);
}

void XInput::press_together(std::initializer_list<const char*> keys) {
  hold(keys);
  let_go(keys);
}

void XInput::hold(std::initializer_list<const char*> keys) {
  Display* display = connection_->display;
  for (const char* key : keys)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XStringToKeysym(key)), True, CurrentTime);
  XSync(display, False);
}

void XInput::let_go(std::initializer_list<const char*> keys) {
  Display* display = connection_->display;
  // Reverse order lets a modifier pressed first, such as "Control_L", be released last, so it is
  // still down when the other keys come up.
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XStringToKeysym(*key)), False,
                      CurrentTime);
  }
  XSync(display, False);
}

}  // namespace zq::test_support
