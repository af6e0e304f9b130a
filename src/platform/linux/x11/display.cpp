/*
 * Gives each thread its own X connection, which reopens after the server drops it, and keeps
 * failed requests from ending the process by recording the first failure for the thread to
 * collect. Around it sit helpers for atoms, bounded property reads, walks of the window tree, the
 * window manager's check window, client ids and monitors. thread_display opens the connection,
 * installs the process-wide handlers once, hooks the connection's exit handler and reruns every
 * registered preparation. Each handler recognises this thread's connection by comparing with the
 * thread-local display and passes every other connection's errors to whatever handler came before.
 * take_request_error syncs, then hands back and clears the recorded code.
 */
#include "platform/linux/x11/display.h"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace zq::platform::x11 {
namespace {

// Per-thread connection state: dropped is raised only by the exit handler, first_error holds the
// code of the first failure since it was last taken, and atoms caches names interned on this
// connection.
struct ThreadConnection {
  Display* display = nullptr;
  bool dropped = false;
  int first_error = Success;
  std::unordered_map<std::string, Atom> atoms;
  // Kept across connections: each new one gets them too.
  std::vector<void (*)(Display*)> preparations;

  ThreadConnection() = default;
  ThreadConnection(const ThreadConnection&) = delete;
  ThreadConnection& operator=(const ThreadConnection&) = delete;
  ~ThreadConnection() { close(); }

  // Resets everything tied to one connection but keeps preparations, so thread_display can rerun
  // them on the next connection.
  void close() {
    // Xlib writes nothing more on a connection it has seen break, so a dropped one is freed too.
    if (display)
      XCloseDisplay(display);
    display = nullptr;
    dropped = false;
    first_error = Success;
    atoms.clear();
  }
};

// Thread-local, so each thread's destructor closes that thread's connection when the thread ends.
thread_local ThreadConnection connection;

// Whatever handled errors before the first connection of ours opened (the toolkit's, or Xlib's
// own); it still gets every error of the connections that are not ours.
std::atomic<XErrorHandler> earlier_error_handler{nullptr};

// Xlib calls this on the thread that read the error, which for our connections is their owner.
int on_request_error(Display* display, XErrorEvent* error) {
  // Later failures are dropped while a code is already waiting, so callers see only the first one
  // after their last take_request_error.
  if (display == connection.display) {
    if (connection.first_error == Success)
      connection.first_error = error->error_code;
    return 0;
  }
  // With no earlier handler stored, the error is ignored by returning 0.
  XErrorHandler earlier = earlier_error_handler.load();
  return earlier ? earlier(display, error) : 0;
}

std::atomic<XIOErrorHandler> earlier_io_error_handler{nullptr};

// Xlib's own handler ends the process when a server goes away. For a connection of ours the
// thread opens anew instead: this one returns, and the exit handler below marks the connection.
int on_connection_broken(Display* display) {
  if (display == connection.display)
    return 0;
  XIOErrorHandler earlier = earlier_io_error_handler.load();
  return earlier ? earlier(display) : 0;
}

// Only raises the flag; the broken Display is freed by thread_display on this thread's next call.
void on_connection_lost(Display*, void*) {
  connection.dropped = true;
}

void install_error_handlers() {
  // Handlers are process-wide; installing them twice would store our own handler as the earlier
  // one, and foreign errors would then loop back into it.
  static std::once_flag installed;
  std::call_once(installed, [] {
    earlier_error_handler.store(XSetErrorHandler(on_request_error));
    earlier_io_error_handler.store(XSetIOErrorHandler(on_connection_broken));
  });
}

bool has_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // A read of length 0 fetches only the type, and type None means the property is absent, whatever
  // it holds.
  int result = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type,
                                  &format, &items, &after, &data);
  if (data)
    XFree(data);
  return result == Success && type != None;
}

std::vector<Window> children_of(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> result;
  if (XQueryTree(display, window, &root, &parent, &children, &count) && children)
    result.assign(children, children + count);
  if (children)
    XFree(children);
  return result;
}

// Checks every direct child before descending, so with depth 2 a child carrying WM_STATE wins over
// any grandchild; each level queries the tree again.
std::optional<Window> find_client_below(Display* display, Window window, Atom wm_state, int depth) {
  for (Window child : children_of(display, window)) {
    if (has_property(display, child, wm_state))
      return child;
  }
  if (depth > 1) {
    for (Window child : children_of(display, window)) {
      if (auto found = find_client_below(display, child, wm_state, depth - 1))
        return found;
    }
  }
  return std::nullopt;
}

// Right and bottom are exclusive: x 10 with width 100 gives right 110.
Rectangle rectangle_of(int x, int y, int width, int height) {
  return Rectangle{x, y, x + width, y + height};
}

}  // namespace

Display* thread_display() {
  // A connection the server dropped is freed first, so the caller gets a fresh one with
  // preparations rerun.
  if (connection.dropped)
    connection.close();
  if (!connection.display) {
    connection.display = XOpenDisplay(nullptr);
    if (!connection.display)
      return nullptr;
    install_error_handlers();
    XSetIOErrorExitHandler(connection.display, on_connection_lost, nullptr);
    for (auto prepare : connection.preparations)
      prepare(connection.display);
  }
  return connection.display;
}

void on_every_connection(void (*prepare)(Display* display)) {
  // Preparations are identified by function pointer; registering one twice changes nothing.
  if (std::find(connection.preparations.begin(), connection.preparations.end(), prepare) !=
      connection.preparations.end()) {
    return;
  }
  connection.preparations.push_back(prepare);
  // Runs at once only on a live connection; a dropped one is prepared when thread_display reopens
  // it.
  if (connection.display && !connection.dropped)
    prepare(connection.display);
}

int take_request_error(Display* display) {
  // The sync makes the server answer every earlier request, so their errors reach the handler
  // before the code is read.
  XSync(display, False);
  if (display != connection.display)
    return Success;
  // A dropped connection reports connection_dropped on every call until thread_display replaces
  // it; any recorded code is not cleared here.
  if (connection.dropped)
    return connection_dropped;
  int error = connection.first_error;
  connection.first_error = Success;
  return error;
}

Atom atom(Display* display, const char* name) {
  // Only this thread's connection uses the cache; any other display is interned on every call.
  if (display == connection.display) {
    auto known = connection.atoms.find(name);
    if (known != connection.atoms.end())
      return known->second;
  }
  Atom value = XInternAtom(display, name, False);
  // None is not cached, so a failed intern is tried again next time.
  if (display == connection.display && value != None)
    connection.atoms.emplace(name, value);
  return value;
}

std::vector<unsigned long> long_property(Display* display, Window window, Atom property, Atom type,
                                         long max_items) {
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, property, 0, max_items, False, type, &actual_type,
                         &format, &items, &after, &data) == Success &&
      data && actual_type == type && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + items);
  }
  if (data)
    XFree(data);
  return values;
}

std::optional<std::string> byte_property(Display* display, Window window, Atom property,
                                         long max_bytes) {
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units.
  long length = (max_bytes + 3) / 4;
  std::optional<std::string> value;
  if (XGetWindowProperty(display, window, property, 0, length, False, AnyPropertyType, &actual_type,
                         &format, &items, &after, &data) == Success &&
      data && actual_type != None && format == 8) {
    value = std::string(reinterpret_cast<const char*>(data),
                        std::min<unsigned long>(items, static_cast<unsigned long>(max_bytes)));
  }
  if (data)
    XFree(data);
  return value;
}

std::string class_name(Display* display, Window window) {
  // WM_CLASS holds two short names; more than this is not a class worth reading whole.
  constexpr long longest_class_property = 512;
  std::optional<std::string> hint =
      byte_property(display, window, XA_WM_CLASS, longest_class_property);
  if (!hint)
    return {};
  // "instance\0class\0"
  std::size_t end_of_instance = hint->find('\0');
  if (end_of_instance == std::string::npos)
    return {};
  std::string name = hint->substr(end_of_instance + 1);
  return name.substr(0, name.find('\0'));
}

Window window_manager_check_window(Display* display) {
  Atom check = atom(display, "_NET_SUPPORTING_WM_CHECK");
  std::vector<unsigned long> named =
      long_property(display, DefaultRootWindow(display), check, XA_WINDOW, 1);
  if (named.empty() || named[0] == None)
    return None;
  // A window manager that ended leaves the root's property behind, naming a window that is gone.
  std::vector<unsigned long> itself = long_property(display, named[0], check, XA_WINDOW, 1);
  // The root's property names window W; W counts only if it carries the same property naming
  // itself.
  return !itself.empty() && itself[0] == named[0] ? static_cast<Window>(named[0]) : None;
}

bool window_manager_running(Display* display) {
  return window_manager_check_window(display) != None;
}

std::optional<XID> client_of(Display* display, Window window) {
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(display, &event_base, &error_base))
    return std::nullopt;
  // The XID mask asks for the client's resource base rather than its process id.
  XResClientIdSpec spec{window, XRES_CLIENT_ID_XID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  std::optional<XID> client;
  if (XResQueryClientIds(display, 1, &spec, &count, &ids) == Success) {
    for (long i = 0; i < count && !client; ++i) {
      if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_XID)
        client = ids[i].spec.client;
    }
  }
  if (ids)
    XResClientIdsDestroy(count, ids);
  (void)take_request_error(display);
  return client;
}

Window client_window(Display* display, Window top_level) {
  Atom wm_state = atom(display, "WM_STATE");
  // A top-level window that already carries WM_STATE, as one no manager frames, is its own client.
  if (has_property(display, top_level, wm_state))
    return top_level;
  // Window managers put the client one or two levels inside their frame.
  return find_client_below(display, top_level, wm_state, 2).value_or(top_level);
}

std::optional<Window> top_level_of(Display* display, Window window) {
  Window root = DefaultRootWindow(display);
  // A tree deeper than this is not one a window manager builds.
  for (int depth = 0; depth < 64 && window != None && window != root; ++depth) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A gone window gives nothing, as does None or the root itself (the loop never runs) and a
    // chain of 64 parents that never meets the root.
    if (!XQueryTree(display, window, &root_return, &parent, &children, &count))
      return std::nullopt;
    if (children)
      XFree(children);
    if (parent == root)
      return window;
    window = parent;
  }
  return std::nullopt;
}

std::optional<Rectangle> root_rectangle(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes))
    return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  // Translating the origin gives root coordinates; the attributes' x and y are relative to the
  // parent, which for a framed window is the frame.
  if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child))
    return std::nullopt;
  return rectangle_of(x, y, attributes.width, attributes.height);
}

std::vector<Rectangle> monitors(Display* display) {
  std::vector<Rectangle> found;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XRRQueryExtension(display, &event_base, &error_base) &&
      XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* listed = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; listed && i < count; ++i) {
      Rectangle monitor = rectangle_of(listed[i].x, listed[i].y, listed[i].width, listed[i].height);
      // The primary monitor goes to the front; the others keep the server's order.
      if (listed[i].primary) {
        found.insert(found.begin(), monitor);
      } else {
        found.push_back(monitor);
      }
    }
    if (listed)
      XRRFreeMonitors(listed);
  }
  // Tried only when RandR listed nothing; Xinerama marks no primary, so the server's first screen
  // leads.
  if (found.empty() && XineramaQueryExtension(display, &event_base, &error_base) &&
      XineramaIsActive(display)) {
    int count = 0;
    XineramaScreenInfo* screens = XineramaQueryScreens(display, &count);
    for (int i = 0; screens && i < count; ++i) {
      found.push_back(
          rectangle_of(screens[i].x_org, screens[i].y_org, screens[i].width, screens[i].height));
    }
    if (screens)
      XFree(screens);
  }
  if (found.empty()) {
    // The root's size as the server has it now: Xlib's own copy of the screen's size is only
    // brought up to date for clients that follow the screen's changes themselves.
    XWindowAttributes root{};
    if (XGetWindowAttributes(display, DefaultRootWindow(display), &root)) {
      found.push_back(rectangle_of(0, 0, root.width, root.height));
    } else {
      // Xlib's stored screen size, used only when the root's attributes cannot be read.
      int screen = DefaultScreen(display);
      found.push_back(
          rectangle_of(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)));
    }
  }
  return found;
}

Rectangle nearest_monitor(const std::vector<Rectangle>& monitors, const Rectangle& window) {
  auto overlap = [&](const Rectangle& monitor) {
    // Window 0..100 and monitor 50..200 overlap by 50 on this axis; touching edges give 0.
    long width = std::min(window.right, monitor.right) - std::max(window.left, monitor.left);
    long height = std::min(window.bottom, monitor.bottom) - std::max(window.top, monitor.top);
    return width > 0 && height > 0 ? width * height : 0L;
  };
  // Between the nearest edges; 0 on either axis where the two overlap on it.
  auto distance = [&](const Rectangle& monitor) {
    // A window ending at 100 and a monitor starting at 150 are 50 apart; squared sums compare
    // without a square root.
    long across = std::max({0L, static_cast<long>(monitor.left) - window.right,
                            static_cast<long>(window.left) - monitor.right});
    long down = std::max({0L, static_cast<long>(monitor.top) - window.bottom,
                          static_cast<long>(window.top) - monitor.bottom});
    return across * across + down * down;
  };
  // monitors must not be empty. The first entry, the primary from monitors(), keeps any tie.
  const Rectangle* best = &monitors.front();
  for (const Rectangle& monitor : monitors) {
    long more = overlap(monitor) - overlap(*best);
    // Distance decides only while the best has no overlap at all; equal positive overlaps keep the
    // earlier monitor.
    if (more > 0 || (more == 0 && overlap(*best) == 0 && distance(monitor) < distance(*best)))
      best = &monitor;
  }
  return *best;
}

}  // namespace zq::platform::x11
