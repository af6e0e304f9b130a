// The X display as the desktop units reach it: one connection per thread, the error handling
// that keeps a failed request from ending the process, atoms, bounded property reads, the window
// manager, top-level windows, the clients that made them, and monitors. The platform's X11 units
// only, on the calling thread.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace zq::platform::x11 {

// This thread's connection to the display that DISPLAY names; nullptr without one (no DISPLAY,
// no X server). Opened at first use, opened anew after the server dropped it, closed when the
// thread ends. Requests on it that fail are kept for `take_request_error`, never reported.
Display* thread_display();

// The code of the first failed request on this thread's connection since the last call, after a
// round trip; Success when none failed, `connection_dropped` when the server went away.
inline constexpr int connection_dropped = -1;
int take_request_error(Display* display);

// Work that every connection of this thread needs (state the server keeps per connection): done
// at once on the connection open now, if any, and on each one the thread opens later. Asking
// twice for the same work does it once.
void on_every_connection(void (*prepare)(Display* display));

Atom atom(Display* display, const char* name);

// A property of 32-bit items (held as longs, as Xlib gives them) of the type, at most
// `max_items`; empty when it is missing, of another type or the window is gone.
std::vector<unsigned long> long_property(Display* display, Window window, Atom property, Atom type,
                                         long max_items);
// A property of 8-bit items of any type, at most `max_bytes`; nothing when missing.
std::optional<std::string> byte_property(Display* display, Window window, Atom property,
                                         long max_bytes);

// The class part of the window's WM_CLASS; empty without one.
std::string class_name(Display* display, Window window);

// Whether an EWMH window manager runs: the root names a check window that names itself.
bool window_manager_running(Display* display);
// The window manager's check window while one runs; None otherwise.
Window window_manager_check_window(Display* display);

// The client (its resource base) whose id range holds the window; nothing when the server cannot
// tell. The range outlives the window: once the window is gone it may name another client.
std::optional<XID> client_of(Display* display, Window window);

// The client window of a top-level window: the window itself, or the one inside a window
// manager's frame that carries WM_STATE.
Window client_window(Display* display, Window top_level);
// The child of the root that holds the window (the window itself when it is one).
std::optional<Window> top_level_of(Display* display, Window window);

struct Rectangle {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rectangle&) const = default;
};

// The window's outer rectangle in root coordinates; nothing when the window is gone.
std::optional<Rectangle> root_rectangle(Display* display, Window window);

// The monitors as the server has them now, the primary one first (RandR, else Xinerama, else the
// whole screen).
std::vector<Rectangle> monitors(Display* display);
// The one of `monitors` (not empty) that the rectangle overlaps most, else the one closest to it.
Rectangle nearest_monitor(const std::vector<Rectangle>& monitors, const Rectangle& window);

}  // namespace zq::platform::x11
