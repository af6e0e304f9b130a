#include "platform/keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <span>

#include "platform/linux/x11/display.h"

namespace zq::platform {
namespace {

// The keys each virtual-key code of the system means; the first one is the one a tap presses.
std::span<const KeySym> keys_of(std::uint8_t virtual_key) {
  static constexpr std::array<KeySym, 2> shift{XK_Shift_L, XK_Shift_R};
  static constexpr std::array<KeySym, 2> control{XK_Control_L, XK_Control_R};
  static constexpr std::array<KeySym, 2> alt{XK_Alt_L, XK_Alt_R};
  static constexpr std::array<KeySym, 1> escape{XK_Escape};
  static constexpr std::array<KeySym, 1> left_windows{XK_Super_L};
  static constexpr std::array<KeySym, 1> right_windows{XK_Super_R};
  switch (virtual_key) {
    case 0x10:
      return shift;
    case 0x11:
      return control;
    case 0x12:
      return alt;
    case 0x1B:
      return escape;
    case 0x5B:
      return left_windows;
    case 0x5C:
      return right_windows;
    default:
      return {};
  }
}

bool code_down(const char (&keymap)[32], KeyCode code) {
  return code != 0 && (keymap[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace

bool key_held(std::uint8_t virtual_key) {
  std::span<const KeySym> keys = keys_of(virtual_key);
  Display* display = keys.empty() ? nullptr : x11::thread_display();
  if (!display)
    return false;
  char keymap[32] = {};
  XQueryKeymap(display, keymap);
  for (KeySym key : keys) {
    if (code_down(keymap, XKeysymToKeycode(display, key)))
      return true;
  }
  return false;
}

void tap_key(std::uint8_t virtual_key) {
  std::span<const KeySym> keys = keys_of(virtual_key);
  Display* display = keys.empty() ? nullptr : x11::thread_display();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!display || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
    return;
  KeyCode code = XKeysymToKeycode(display, keys.front());
  if (code == 0)
    return;
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  (void)x11::take_request_error(display);
}

}  // namespace zq::platform
