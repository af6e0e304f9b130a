#include "shell/webkit/x11_window.h"

#include <gdk/gdkx.h>

namespace zq::shell::webkit {

std::optional<std::uint64_t> x11_window_id(GtkWidget* window) {
  GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
    return std::nullopt;
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk_window));
}

}  // namespace zq::shell::webkit
