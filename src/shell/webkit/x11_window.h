// The X11 id of a realised GTK window, kept apart because the X headers' macros clash with our
// own names. Event-loop thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace zq::shell::webkit {

std::optional<std::uint64_t> x11_window_id(GtkWidget* window);

}  // namespace zq::shell::webkit
