#include "platform/desktop_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

#include "platform/linux/x11/display.h"

namespace zq::platform {
namespace {

constexpr std::string_view main_taskbar = "Shell_TrayWnd";
constexpr std::string_view secondary_taskbar = "Shell_SecondaryTrayWnd";
// The panels this system keeps hidden, listed on the root window: once unmapped, a panel is a
// window like any other, for a moment not even one that a window manager lists or the root holds
// (while the manager lets go of it), and a later process (the desktop switch, the supervisor)
// must still find it to show it.
constexpr const char* hidden_list = "_ZANDRELQUOVE_HIDDEN_TASKBARS";
// More clients than this on one desktop are not read, nor more types of one window.
constexpr long longest_client_list = 4096;
constexpr long longest_type_list = 32;

bool contains(const std::vector<unsigned long>& values, unsigned long value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

std::vector<unsigned long> hidden_panels(Display* display) {
  return x11::long_property(display, DefaultRootWindow(display), x11::atom(display, hidden_list),
                            XA_WINDOW, longest_client_list);
}

// Top-level client windows, mapped or not: the window manager's clients, the root's own children
// (the clients where no window manager frames them, and the panels it let go of), and the panels
// hidden here.
std::vector<Window> top_level_clients(Display* display, const std::vector<unsigned long>& hidden) {
  Window root = DefaultRootWindow(display);
  std::vector<Window> windows(hidden.begin(), hidden.end());
  if (x11::window_manager_running(display)) {
    for (unsigned long client : x11::long_property(
             display, root, x11::atom(display, "_NET_CLIENT_LIST"), XA_WINDOW, longest_client_list))
      windows.push_back(static_cast<Window>(client));
  }
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root_return, &parent, &children, &count) && children)
    windows.insert(windows.end(), children, children + count);
  if (children)
    XFree(children);
  std::sort(windows.begin(), windows.end());
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  return windows;
}

bool mapped(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsUnmapped;
}

// The panels that are shown, and those this system hid; a panel that its own program keeps
// unmapped is not ours to show. A panel stays listed as hidden until it is seen shown, because a
// window manager maps it a moment after it is asked to; one seen shown or gone leaves the list.
std::vector<Window> panels(Display* display) {
  Atom type = x11::atom(display, "_NET_WM_WINDOW_TYPE");
  Atom dock = x11::atom(display, "_NET_WM_WINDOW_TYPE_DOCK");
  std::vector<unsigned long> hidden = hidden_panels(display);
  std::vector<Window> found;
  std::vector<unsigned long> still_hidden;
  for (Window window : top_level_clients(display, hidden)) {
    if (!contains(x11::long_property(display, window, type, XA_ATOM, longest_type_list), dock))
      continue;
    bool shown = mapped(display, window);
    bool hidden_here = contains(hidden, window);
    if (hidden_here && !shown)
      still_hidden.push_back(window);
    if (shown || hidden_here)
      found.push_back(window);
  }
  if (still_hidden.size() != hidden.size()) {
    XChangeProperty(display, DefaultRootWindow(display), x11::atom(display, hidden_list), XA_WINDOW,
                    32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(still_hidden.data()),
                    static_cast<int>(still_hidden.size()));
  }
  return found;
}

bool centre_inside(const x11::Rectangle& window, const x11::Rectangle& monitor) {
  int x = window.left + (window.right - window.left) / 2;
  int y = window.top + (window.bottom - window.top) / 2;
  return x >= monitor.left && x < monitor.right && y >= monitor.top && y < monitor.bottom;
}

std::vector<Window> taskbars(Display* display, bool main) {
  std::vector<Window> all = panels(display);
  x11::Rectangle primary = x11::monitors(display).front();
  auto on_primary = std::find_if(all.begin(), all.end(), [&](Window window) {
    std::optional<x11::Rectangle> placed = x11::root_rectangle(display, window);
    return placed && centre_inside(*placed, primary);
  });
  if (main)
    return on_primary == all.end() ? std::vector<Window>{} : std::vector<Window>{*on_primary};
  if (on_primary != all.end())
    all.erase(on_primary);
  return all;
}

std::vector<Window> windows_of_class(Display* display, std::string_view class_name) {
  std::vector<Window> found;
  for (Window window : top_level_clients(display, {})) {
    if (x11::class_name(display, window) == class_name)
      found.push_back(window);
  }
  return found;
}

}  // namespace

std::optional<WindowHandle> find_window(std::string_view class_name,
                                        std::optional<WindowHandle> after) {
  Display* display = x11::thread_display();
  if (!display)
    return std::nullopt;
  std::vector<Window> candidates;
  if (class_name == main_taskbar || class_name == secondary_taskbar) {
    candidates = taskbars(display, class_name == main_taskbar);
  } else {
    candidates = windows_of_class(display, class_name);
  }
  (void)x11::take_request_error(display);
  // By id, so that the next one is found even when the one before has changed meanwhile.
  for (Window window : candidates) {
    if (!after || window > after->value)
      return WindowHandle{window};
  }
  return std::nullopt;
}

bool is_window_visible(WindowHandle window) {
  Display* display = x11::thread_display();
  if (!display)
    return false;
  bool shown = mapped(display, static_cast<Window>(window.value));
  (void)x11::take_request_error(display);
  return shown;
}

bool show_window_async(WindowHandle handle, bool visible) {
  Display* display = x11::thread_display();
  Window window = static_cast<Window>(handle.value);
  XWindowAttributes attributes{};
  if (!display || !XGetWindowAttributes(display, window, &attributes)) {
    if (display)
      (void)x11::take_request_error(display);
    return false;
  }
  if (visible) {
    XMapWindow(display, window);
  } else {
    // Listed first, so that a process that ends in between leaves the panel findable.
    unsigned long listed = window;
    XChangeProperty(display, DefaultRootWindow(display), x11::atom(display, hidden_list), XA_WINDOW,
                    32, PropModeAppend, reinterpret_cast<unsigned char*>(&listed), 1);
    XUnmapWindow(display, window);
  }
  // A round trip to the server only: the panel's program is not waited for.
  return x11::take_request_error(display) == Success;
}

std::optional<WindowOnScreen> window_on_screen(WindowHandle handle) {
  Display* display = x11::thread_display();
  if (!display)
    return std::nullopt;
  Window window = static_cast<Window>(handle.value);
  XWindowAttributes attributes{};
  std::optional<WindowOnScreen> found;
  std::optional<Window> top = x11::top_level_of(display, window);
  std::optional<x11::Rectangle> outer = top ? x11::root_rectangle(display, *top) : std::nullopt;
  if (outer && XGetWindowAttributes(display, window, &attributes)) {
    x11::Rectangle monitor = x11::nearest_monitor(x11::monitors(display), *outer);
    found = WindowOnScreen{attributes.map_state == IsViewable,
                           {outer->left, outer->top, outer->right, outer->bottom},
                           {monitor.left, monitor.top, monitor.right, monitor.bottom}};
  }
  (void)x11::take_request_error(display);
  return found;
}

}  // namespace zq::platform
