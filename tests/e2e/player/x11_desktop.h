// What the e2e tests do to the X display behind the player's back, as another program or a
// person could: move the keyboard focus away, move, resize or unmap the player's top-level
// window, and read its geometry and icon. Kept apart because of the X headers' macros.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zq::test_support {

// Moves the display's keyboard focus away from every window.
bool drop_keyboard_focus();

struct XWindowGeometry {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool viewable = false;
  bool operator==(const XWindowGeometry&) const = default;
};

// The first top-level window whose name is `title`.
std::optional<std::uint64_t> find_top_level_window(const std::string& title);
std::optional<XWindowGeometry> window_geometry(std::uint64_t window);
bool move_resize_window(std::uint64_t window, int x, int y, unsigned width, unsigned height);
// Without a window manager, an unmap from outside is what GTK takes for a minimise.
bool unmap_window(std::uint64_t window);

struct XIconSize {
  unsigned width = 0, height = 0;
  bool operator==(const XIconSize&) const = default;
};
// The size of the first image of the window's icon (_NET_WM_ICON); nothing without one.
std::optional<XIconSize> window_icon_size(std::uint64_t window);

}  // namespace zq::test_support
