/*
 * Reads a realised GTK widget's X11 id and, on a screen without window-manager activation, focuses
 * it directly; both give up on a null, unrealised or non-X11 widget.
 */
#include "shell/webkit/x11_window.h"

#include <gdk/gdkx.h>

namespace zq::shell::webkit {

std::optional<std::uint64_t> x11_window_id(GtkWidget* window) {
  GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
    return std::nullopt;
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk_window));
}

void focus_without_window_manager(GtkWidget* window) {
  GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
    return;
  GdkScreen* screen = gdk_window_get_screen(gdk_window);
  // Support for _NET_ACTIVE_WINDOW is taken as the sign that a manager is running, so the focus is
  // left to it.
  if (gdk_x11_screen_supports_net_wm_hint(screen,
                                          gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
    return;
  // Without a manager this raises the window and sets the focus on it directly.
  gdk_window_focus(gdk_window, GDK_CURRENT_TIME);
}

}  // namespace zq::shell::webkit
