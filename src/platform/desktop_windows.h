// The top-level windows of the desktop that the system touches by class (the taskbars): find
// them, ask whether they are visible, queue a show or hide; and where a window is on the screen
// and the monitor nearest to it, as the display has them now. On X11 the taskbars are the panels,
// the windows of type `_NET_WM_WINDOW_TYPE_DOCK`: the first one on the primary monitor is
// "Shell_TrayWnd", every other one "Shell_SecondaryTrayWnd"; a panel is hidden by unmapping it
// and listed on the root window, so that any process finds it again to show it. Another class
// names the windows whose `WM_CLASS` class it is. Windows come in the order of their ids.
// Any thread or process; each thread talks to the display over a connection of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zq::platform {

struct WindowHandle {
  std::uint64_t value = 0;
  bool operator==(const WindowHandle&) const = default;
};

// The first top-level window of the class after `after` (from the start without one); nothing
// when there is none or the desktop cannot be read.
std::optional<WindowHandle> find_window(std::string_view class_name,
                                        std::optional<WindowHandle> after = std::nullopt);

// Whether the window exists and is shown (mapped).
bool is_window_visible(WindowHandle window);

// Asks for the window to be shown or hidden without waiting on its owner; false when the
// request could not be made (no such window, no display).
bool show_window_async(WindowHandle window, bool visible);

// A rectangle of the desktop: left and top inside, right and bottom one past the last pixel.
struct DesktopRectangle {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const DesktopRectangle&) const = default;
};

struct WindowOnScreen {
  bool shown = false;        // on the screen: mapped, and so is everything around it
  DesktopRectangle window;   // its outer rectangle (a window manager's frame included)
  DesktopRectangle monitor;  // the monitor it overlaps most, else the closest one
  bool operator==(const WindowOnScreen&) const = default;
};

// Read from the display at the call, monitors included (a mode changed or a monitor added or
// taken away shows at once); nothing when the window does not exist or there is no display.
std::optional<WindowOnScreen> window_on_screen(WindowHandle window);

}  // namespace zq::platform
