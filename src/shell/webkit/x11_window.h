// The X11 side of realised GTK windows, kept apart because the X headers' macros clash with our
// own names: a window's X11 id, and the keyboard focus taken where no window manager gives it.
// Event-loop thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace zq::shell::webkit {

std::optional<std::uint64_t> x11_window_id(GtkWidget* window);

// Gives the mapped window the keyboard focus and raises it when the X screen has no window
// manager: without one nothing focuses a new window, and the keys go to whatever lies under the
// pointer. Under a manager, and away from X11, the manager's own focus rules are left to act.
void focus_without_window_manager(GtkWidget* window);

}  // namespace zq::shell::webkit
