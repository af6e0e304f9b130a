/*
 * Test-side desktop helpers that drive an X server directly through Xlib and its RandR, XRes,
 * XTest and screen-saver extensions. Each free function opens its own short-lived connection,
 * makes one query or request, flushes with XSync where it changes state, and closes the connection
 * when the handle goes out of scope. Those opening through open_quiet_display first install an
 * error handler that ignores X errors, so a window vanishing mid-query yields an empty or false
 * result instead of ending the test. Window searches walk the tree from the root, using the EWMH
 * check window as the sign of a running window manager and WM_STATE as the mark of a managed
 * client. TestWindow, WindowManager and XClient tie a resource to an object's lifetime: a window
 * on a private connection, an openbox process, and a helper program whose window id arrives
 * through a report file.
 */
#include "e2e/player/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

#include "e2e/player/x11_connection.h"
#include "support/eventually.h"

namespace zq::test_support {
namespace {

// Passing False for only_if_exists makes the server create the atom if no client has interned it
// yet, so a well-formed name always yields a real atom.
Atom atom(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

// Reads exactly one 32-bit WINDOW item of the named property. A failed read, another type or
// format, or an item count other than one gives nullopt.
std::optional<Window> window_property(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  std::optional<Window> value;
  if (XGetWindowProperty(display, window, atom(display, name), 0, 1, False, XA_WINDOW, &type,
                         &format, &items, &left, &data) == Success &&
      data && type == XA_WINDOW && format == 32 && items == 1) {
    // Xlib returns format-32 property data as an array of C long whatever the platform's long
    // width, hence the read through unsigned long rather than a 32-bit type.
    value = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
  }
  // Freed even when the checks above fail, because XGetWindowProperty can hand back data of a
  // mismatched type.
  if (data)
    XFree(data);
  return value;
}

// EWMH liveness check: the root names a check window, and that window must carry the same property
// naming itself. A stale root property left by a manager that has gone points at a missing window
// or one that no longer names itself, so this returns false.
bool running_window_manager(Display* display) {
  std::optional<Window> check =
      window_property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
  return check && window_property(display, *check, "_NET_SUPPORTING_WM_CHECK") == check;
}

// Errors of the test's own requests (a window that went away) are not worth ending it for.
int ignore_error(Display*, XErrorEvent*) {
  // Xlib ignores the handler's return value; returning at all, rather than the default handler's
  // exit, is what keeps the process running.
  return 0;
}

DisplayHandle open_quiet_display() {
  // The handler is set for the whole process, not for this connection, so after the first call
  // errors on every connection, including those from open_display, are swallowed too.
  XSetErrorHandler(ignore_error);
  return open_display();
}

// Builds a 32-bit ClientMessage about the target window but sends it to the root with the
// substructure masks, which is how EWMH and ICCCM clients address the window manager. The caller's
// values fill data.l from slot 0, which holds five longs; unused slots stay zero from the
// value-initialized event.
bool send_to_window_manager(Display* display, Window window, const char* message,
                            std::initializer_list<long> data) {
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = atom(display, message);
  request.xclient.format = 32;
  int i = 0;
  for (long value : data)
    request.xclient.data.l[i++] = value;
  bool sent = XSendEvent(display, DefaultRootWindow(display), False,
                         SubstructureRedirectMask | SubstructureNotifyMask, &request) != 0;
  // XSync makes the request reach the server before the connection is closed; XSendEvent's nonzero
  // status only means the event was converted to wire form.
  XSync(display, False);
  return sent;
}

// Breadth first per level: all direct children's WM_NAME are compared before any recursion, then
// each child is searched with depth minus one. Depth 1 looks only at direct children; depth 3 from
// the root reaches a client two levels inside a frame.
std::optional<Window> find_named(Display* display, Window window, const std::string& title,
                                 int depth) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root_return, &parent, &children, &count))
    return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    // XFetchName can succeed on a window with no name, leaving name null, hence both checks.
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name)
        found = children[i];
      XFree(name);
    }
  }
  for (unsigned i = 0; i < count && !found && depth > 1; ++i)
    found = find_named(display, children[i], title, depth - 1);
  if (children)
    XFree(children);
  return found;
}

}  // namespace

// With focus None the server discards keyboard events until focus is set again; RevertToNone keeps
// it that way.
bool drop_keyboard_focus() {
  DisplayHandle display = open_display();
  if (!display)
    return false;
  XSetInputFocus(display.get(), None, RevertToNone, CurrentTime);
  XSync(display.get(), False);
  return true;
}

// PointerRoot makes focus follow the root under the pointer, while the root window itself is a
// fixed focus; RevertToParent decides where focus goes if the focus window later becomes
// unviewable.
bool focus_root(bool pointer_root) {
  DisplayHandle display = open_display();
  if (!display)
    return false;
  XSetInputFocus(display.get(), pointer_root ? PointerRoot : DefaultRootWindow(display.get()),
                 RevertToParent, CurrentTime);
  XSync(display.get(), False);
  return true;
}

bool warp_pointer(int x, int y) {
  DisplayHandle display = open_display();
  if (!display)
    return false;
  // Source window None warps unconditionally, and with the root as destination x and y are
  // absolute screen coordinates.
  XWarpPointer(display.get(), None, DefaultRootWindow(display.get()), 0, 0, 0, 0, x, y);
  XSync(display.get(), False);
  return true;
}

// Only direct children of the root are compared, so a client reparented into a manager's frame is
// not found here (find_client_window searches deeper). Children come in stacking order, bottom
// first, and the first match wins.
std::optional<std::uint64_t> find_top_level_window(const std::string& title) {
  DisplayHandle display = open_display();
  if (!display)
    return std::nullopt;
  Window root = DefaultRootWindow(display.get());
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display.get(), root, &root_return, &parent, &children, &count))
    return std::nullopt;
  std::optional<std::uint64_t> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display.get(), children[i], &name) && name) {
      if (title == name)
        found = children[i];
      XFree(name);
    }
  }
  if (children)
    XFree(children);
  return found;
}

std::optional<XWindowGeometry> window_geometry(std::uint64_t window) {
  DisplayHandle display = open_display();
  if (!display)
    return std::nullopt;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display.get(), static_cast<Window>(window), &attributes))
    return std::nullopt;
  // Where it is on the screen, also inside a window manager's frame.
  int x = 0, y = 0;
  Window child = 0;
  // Translating the window's own origin into root coordinates includes any frame offset, which
  // attributes.x and y, relative to the parent, would miss.
  if (!XTranslateCoordinates(display.get(), static_cast<Window>(window), attributes.root, 0, 0, &x,
                             &y, &child)) {
    return std::nullopt;
  }
  // viewable is true only when the window and all its ancestors are mapped.
  return XWindowGeometry{x, y, static_cast<unsigned>(attributes.width),
                         static_cast<unsigned>(attributes.height),
                         attributes.map_state == IsViewable};
}

bool move_resize_window(std::uint64_t window, int x, int y, unsigned width, unsigned height) {
  DisplayHandle display = open_display();
  if (!display)
    return false;
  XMoveResizeWindow(display.get(), static_cast<Window>(window), x, y, width, height);
  XSync(display.get(), False);
  return true;
}

bool unmap_window(std::uint64_t window) {
  DisplayHandle display = open_display();
  if (!display)
    return false;
  XUnmapWindow(display.get(), static_cast<Window>(window));
  XSync(display.get(), False);
  return true;
}

std::optional<XIconSize> window_icon_size(std::uint64_t window) {
  DisplayHandle display = open_display();
  if (!display)
    return std::nullopt;
  // True means only if it exists: if no client has ever interned _NET_WM_ICON, no window can carry
  // it, so the function returns nullopt without creating the atom.
  Atom icon = XInternAtom(display.get(), "_NET_WM_ICON", True);
  if (icon == None)
    return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  // Width and height lead the property, each one CARDINAL (a long for format 32).
  if (XGetWindowProperty(display.get(), static_cast<Window>(window), icon, 0, 2, False, XA_CARDINAL,
                         &type, &format, &items, &left, &data) != Success) {
    return std::nullopt;
  }
  std::optional<XIconSize> size;
  // Reading two items returns just the leading width and height even when the whole icon is much
  // longer; a shorter property or one of another type gives nullopt.
  if (data && type == XA_CARDINAL && format == 32 && items == 2) {
    const auto* words = reinterpret_cast<const unsigned long*>(data);
    size = XIconSize{static_cast<unsigned>(words[0]), static_cast<unsigned>(words[1])};
  }
  if (data)
    XFree(data);
  return size;
}

// Replaces the screen's single monitor with two RandR monitors, each half the screen wide; primary
// 0 marks the left one, 1 the right, any other value neither. Example: a 1920-wide screen gives
// half 960, the left monitor at x 0 and the right at x 960, both 960 wide; with an odd width the
// last column belongs to neither.
bool split_screen_into_two_monitors(int primary) {
  DisplayHandle display = open_display();
  if (!display)
    return false;
  Window root = DefaultRootWindow(display.get());
  int screen = DefaultScreen(display.get());
  int half = DisplayWidth(display.get(), screen) / 2;
  XRRScreenResources* resources = XRRGetScreenResources(display.get(), root);
  if (!resources || resources->noutput < 1) {
    if (resources)
      XRRFreeScreenResources(resources);
    return false;
  }
  RROutput output = resources->outputs[0];
  for (int side = 0; side < 2; ++side) {
    XRRMonitorInfo monitor{};
    monitor.name = atom(display.get(), side == 0 ? "ZQ-LEFT" : "ZQ-RIGHT");
    monitor.primary = side == primary;
    monitor.x = side * half;
    monitor.width = half;
    monitor.height = DisplayHeight(display.get(), screen);
    monitor.mwidth = 300;
    monitor.mheight = 200;
    // The first monitor takes the screen's one output, which ends the monitor it had by itself.
    monitor.noutput = side == 0 ? 1 : 0;
    monitor.outputs = side == 0 ? &output : nullptr;
    XRRSetMonitor(display.get(), root, &monitor);
  }
  XRRFreeScreenResources(resources);
  XSync(display.get(), False);
  int count = 0;
  // get_active True lists only active monitors; success needs exactly two, so a leftover monitor
  // or a refused request makes it false.
  XRRMonitorInfo* monitors = XRRGetMonitors(display.get(), root, True, &count);
  if (monitors)
    XRRFreeMonitors(monitors);
  return count == 2;
}

// Sets the first CRTC to drive the first output at width x height, reusing a mode of that size or
// creating one, then resizes the screen to match. It succeeds only if the CRTC change is accepted
// and the root then reports exactly that size and is viewable. The quiet display keeps errors from
// mode creation or adding out of the way.
bool set_screen_mode(unsigned width, unsigned height) {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return false;
  Display* d = display.get();
  Window root = DefaultRootWindow(d);
  XRRScreenResources* resources = XRRGetScreenResources(d, root);
  if (!resources || resources->noutput < 1 || resources->ncrtc < 1) {
    if (resources)
      XRRFreeScreenResources(resources);
    return false;
  }
  RROutput output = resources->outputs[0];
  RRMode mode = None;
  // The loop does not stop at a match, so if several modes share the size the last one listed is
  // used.
  for (int i = 0; i < resources->nmode; ++i) {
    if (resources->modes[i].width == width && resources->modes[i].height == height)
      mode = resources->modes[i].id;
  }
  if (mode == None) {
    // With hTotal and vTotal equal to the visible size, refresh is dotClock / (hTotal * vTotal),
    // so 60 * width * height gives 60 Hz; for "800x600" that is a dot clock of 28,800,000.
    std::string name = std::to_string(width) + "x" + std::to_string(height);
    XRRModeInfo info{};
    info.width = width;
    info.height = height;
    info.hTotal = width;
    info.vTotal = height;
    info.dotClock = 60ul * width * height;
    info.name = name.data();
    info.nameLength = static_cast<unsigned>(name.size());
    mode = XRRCreateMode(d, root, &info);
  }
  // An output lists a mode once; a second add of one it has is refused.
  XRROutputInfo* listed = XRRGetOutputInfo(d, resources, output);
  bool has_mode = false;
  for (int i = 0; listed && i < listed->nmode; ++i)
    has_mode = has_mode || listed->modes[i] == mode;
  if (listed)
    XRRFreeOutputInfo(listed);
  if (!has_mode)
    XRRAddOutputMode(d, output, mode);
  XWindowAttributes screen{};
  XGetWindowAttributes(d, root, &screen);
  // The screen holds the monitor at every step: grown before a bigger mode, shrunk after a
  // smaller one.
  XGrabServer(d);
  // Example: screen 1024x768 and target 800x1000. Height grows, so the screen first becomes
  // 1024x1000, then the CRTC takes 800x1000, then the screen shrinks to 800x1000.
  if (static_cast<int>(width) > screen.width || static_cast<int>(height) > screen.height) {
    XRRSetScreenSize(d, root, std::max<int>(width, screen.width),
                     std::max<int>(height, screen.height), DisplayWidthMM(d, 0),
                     DisplayHeightMM(d, 0));
  }
  // Places the CRTC at 0,0 unrotated, driving just the one output.
  Status set = XRRSetCrtcConfig(d, resources, resources->crtcs[0], CurrentTime, 0, 0, mode,
                                RR_Rotate_0, &output, 1);
  XRRSetScreenSize(d, root, static_cast<int>(width), static_cast<int>(height), DisplayWidthMM(d, 0),
                   DisplayHeightMM(d, 0));
  XUngrabServer(d);
  XSync(d, False);
  XRRFreeScreenResources(resources);
  // screen_size opens a fresh connection after the XSync above, so it sees the new root size.
  return set == RRSetConfigSuccess && screen_size() == XWindowGeometry{0, 0, width, height, true};
}

// The root always reports x and y as 0 here; only its size and map state come from the server.
std::optional<XWindowGeometry> screen_size() {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return std::nullopt;
  XWindowAttributes root{};
  if (!XGetWindowAttributes(display.get(), DefaultRootWindow(display.get()), &root))
    return std::nullopt;
  return XWindowGeometry{0, 0, static_cast<unsigned>(root.width),
                         static_cast<unsigned>(root.height), root.map_state == IsViewable};
}

std::optional<std::uint64_t> find_client_window(const std::string& title) {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return std::nullopt;
  // Window managers put the client one or two levels inside their frame.
  return find_named(display.get(), DefaultRootWindow(display.get()), title, 3);
}

// Returns the WM_NAME of what is visible: for each viewable top-level window, the managed client
// inside it, or the window itself when no manager runs or it is override-redirect. Names follow
// the root's stacking order, bottom first, and a window without a name contributes an empty
// string.
std::vector<std::string> viewable_top_level_names() {
  std::vector<std::string> names;
  DisplayHandle display = open_quiet_display();
  if (!display)
    return names;
  Window root = DefaultRootWindow(display.get());
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display.get(), root, &root_return, &parent, &children, &count))
    return names;
  const Atom wm_state = atom(display.get(), "WM_STATE");
  const bool window_manager = running_window_manager(display.get());
  // The manager's own (it marks itself there), often a tiny popup off the screen.
  const std::optional<Window> manager_window =
      window_property(display.get(), root, "_NET_SUPPORTING_WM_CHECK");
  // The window manager sets WM_STATE on the clients it manages; asking for zero length only tests
  // presence, and type None means the property is missing.
  auto managed = [&](Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    bool has = XGetWindowProperty(display.get(), window, wm_state, 0, 0, False, AnyPropertyType,
                                  &type, &format, &items, &left, &data) == Success &&
               type != None;
    if (data)
      XFree(data);
    return has;
  };
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // Comparing with an empty optional is false, so without a manager check window nothing is
    // skipped here.
    if (children[i] == manager_window ||
        !XGetWindowAttributes(display.get(), children[i], &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    // A frame holds its client one or two levels down.
    std::function<std::optional<Window>(Window, int)> client_in = [&](Window window, int depth) {
      if (managed(window))
        return std::optional<Window>(window);
      std::optional<Window> found;
      Window frame_root = 0, frame_parent = 0;
      Window* inside = nullptr;
      unsigned inside_count = 0;
      if (depth > 0 &&
          XQueryTree(display.get(), window, &frame_root, &frame_parent, &inside, &inside_count)) {
        for (unsigned j = 0; j < inside_count && !found; ++j)
          found = client_in(inside[j], depth - 1);
      }
      if (inside)
        XFree(inside);
      return found;
    };
    // Depth 2 checks the top-level window itself, its children and its grandchildren for WM_STATE.
    std::optional<Window> shown = client_in(children[i], 2);
    // Besides its frames, a window manager's own windows are no client's; a popup is, with or
    // without one.
    if (!shown && (!window_manager || attributes.override_redirect))
      shown = children[i];
    if (!shown)
      continue;
    char* name = nullptr;
    // A failed fetch or unset name still adds an entry, as an empty string, so the count matches
    // the visible windows.
    names.emplace_back(XFetchName(display.get(), *shown, &name) && name ? name : "");
    if (name)
      XFree(name);
  }
  if (children)
    XFree(children);
  return names;
}

// With a live manager, _NET_ACTIVE_WINDOW on the root is the answer and the value None counts as
// none active. Without one, it falls back to the core input focus, excluding None and PointerRoot,
// which are not real windows.
std::optional<std::uint64_t> active_window() {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return std::nullopt;
  if (running_window_manager(display.get())) {
    std::optional<Window> active =
        window_property(display.get(), DefaultRootWindow(display.get()), "_NET_ACTIVE_WINDOW");
    if (!active || *active == None)
      return std::nullopt;
    return *active;
  }
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display.get(), &focus, &revert);
  if (focus == None || focus == PointerRoot)
    return std::nullopt;
  return focus;
}

// Unlike active_window, this returns the raw focus, so None (0) and PointerRoot (1) come back as
// values.
std::optional<std::uint64_t> input_focus() {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return std::nullopt;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display.get(), &focus, &revert);
  return focus;
}

bool window_manager_running() {
  DisplayHandle display = open_quiet_display();
  return display && running_window_manager(display.get());
}

// Climbs parent links until the parent is the root and returns that direct child of the root,
// which is the frame when a manager has reparented the window. The 64-level cap bounds the walk; a
// failed XQueryTree, such as for a window that is gone, gives nullopt.
std::optional<std::uint64_t> top_level_window_of(std::uint64_t window) {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return std::nullopt;
  Window current = static_cast<Window>(window);
  for (int depth = 0; depth < 64; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display.get(), current, &root, &parent, &children, &count))
      return std::nullopt;
    if (children)
      XFree(children);
    if (parent == root)
      return current;
    current = parent;
  }
  return std::nullopt;
}

// Hit-tests the root's direct children in stacking order. InputOnly and unviewable windows are
// skipped, and the border counts on both sides: a window at x 100, width 200, border 1 covers x
// 100 to 301.
std::optional<std::uint64_t> top_level_window_at(int x, int y) {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return std::nullopt;
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display.get(), DefaultRootWindow(display.get()), &root_return, &parent, &children,
                  &count)) {
    return std::nullopt;
  }
  std::optional<std::uint64_t> found;
  // Bottom to top: the last one that holds the point is on top.
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display.get(), children[i], &attributes) &&
        attributes.map_state == IsViewable && attributes.c_class == InputOutput &&
        x >= attributes.x && y >= attributes.y &&
        x < attributes.x + attributes.width + 2 * attributes.border_width &&
        y < attributes.y + attributes.height + 2 * attributes.border_width) {
      found = children[i];
    }
  }
  if (children)
    XFree(children);
  return found;
}

// Writes the root's _NET_ACTIVE_WINDOW directly, as a manager would; this changes neither the real
// input focus nor the manager's idea of it.
bool set_active_window_property(std::uint64_t window) {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return false;
  unsigned long value = window;
  XChangeProperty(display.get(), DefaultRootWindow(display.get()),
                  atom(display.get(), "_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  XSync(display.get(), False);
  return true;
}

namespace {

// Asks the server, through XRes, for the PID of the client owning any resource id. The first
// positive PID wins; if the server cannot tell, for example for a remote client, the result is
// nullopt.
std::optional<std::uint32_t> client_process(Display* display, XID resource) {
  XResClientIdSpec spec{resource, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  std::optional<std::uint32_t> process;
  if (XResQueryClientIds(display, 1, &spec, &count, &ids) == Success) {
    for (long i = 0; i < count && !process; ++i) {
      pid_t pid = XResGetClientPid(&ids[i]);
      if (pid > 0)
        process = static_cast<std::uint32_t>(pid);
    }
  }
  if (ids)
    XResClientIdsDestroy(count, ids);
  return process;
}

// The resource bases of the clients of the process.
std::vector<XID> clients_of(Display* display, std::uint32_t process_id) {
  // A client's resource_base identifies its connection. Matching costs one client_process round
  // trip per connected client.
  std::vector<XID> found;
  int count = 0;
  XResClient* clients = nullptr;
  // This request answers true, not Success.
  if (!XResQueryClients(display, &count, &clients))
    return found;
  for (int i = 0; i < count; ++i) {
    if (client_process(display, clients[i].resource_base) == process_id)
      found.push_back(clients[i].resource_base);
  }
  if (clients)
    XFree(clients);
  return found;
}

}  // namespace

std::optional<std::uint32_t> process_of_resource(std::uint64_t resource) {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return std::nullopt;
  return client_process(display.get(), static_cast<XID>(resource));
}

// Kills every connection of the process except the one owning keep and this helper's own, and
// returns how many kill requests it sent. An id belongs to a client when clearing the client's
// resource_mask bits leaves its resource_base: with base 0x1400000 and mask 0x1fffff, window
// 0x1400007 maps to 0x1400000 and matches.
int kill_connections_of(std::uint32_t process_id, std::uint64_t keep) {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return 0;
  // This connection's own range, which must outlive the request (the process may be this one).
  Window own =
      XCreateSimpleWindow(display.get(), DefaultRootWindow(display.get()), 0, 0, 1, 1, 0, 0, 0);
  int count = 0;
  XResClient* clients = nullptr;
  XID kept = 0, itself = 0;
  if (XResQueryClients(display.get(), &count, &clients)) {
    for (int i = 0; i < count; ++i) {
      if ((keep & ~clients[i].resource_mask) == clients[i].resource_base)
        kept = clients[i].resource_base;
      if ((own & ~clients[i].resource_mask) == clients[i].resource_base)
        itself = clients[i].resource_base;
    }
  }
  if (clients)
    XFree(clients);
  int killed = 0;
  // Clients found by process id are compared by base with the two to spare, so keep, which may be
  // any of that client's ids, protects its whole connection.
  for (XID client : clients_of(display.get(), process_id)) {
    if (client == kept || client == itself)
      continue;
    XKillClient(display.get(), client);
    ++killed;
  }
  XSync(display.get(), False);
  return killed;
}

// Counts the server connections whose owner PID the server reports as process_id; 0 also when no
// display opens.
int connections_of(std::uint32_t process_id) {
  DisplayHandle display = open_quiet_display();
  return display ? static_cast<int>(clients_of(display.get(), process_id).size()) : 0;
}

// IsUnviewable counts as mapped: the window itself is mapped even though an ancestor is not.
bool is_mapped(std::uint64_t window) {
  DisplayHandle display = open_quiet_display();
  XWindowAttributes attributes{};
  return display && XGetWindowAttributes(display.get(), static_cast<Window>(window), &attributes) &&
         attributes.map_state != IsUnmapped;
}

// Builds a one-line diagnostic such as "parent root, map state 2, properties WM_NAME WM_STATE",
// where map state uses the core numbers 0 unmapped, 1 unviewable and 2 viewable.
std::string window_report(std::uint64_t window) {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return "no display";
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display.get(), static_cast<Window>(window), &root, &parent, &children, &count))
    return "no such window";
  if (children)
    XFree(children);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display.get(), static_cast<Window>(window), &attributes);
  std::string report = std::string("parent ") + (parent == root ? "root" : std::to_string(parent)) +
                       ", map state " + std::to_string(attributes.map_state) + ", properties";
  int listed = 0;
  if (Atom* names = XListProperties(display.get(), static_cast<Window>(window), &listed)) {
    for (int i = 0; i < listed; ++i) {
      if (char* name = XGetAtomName(display.get(), names[i])) {
        report += std::string(" ") + name;
        XFree(name);
      }
    }
    XFree(names);
  }
  return report;
}

bool map_window(std::uint64_t window) {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return false;
  XMapWindow(display.get(), static_cast<Window>(window));
  XSync(display.get(), False);
  return true;
}

// The ICCCM WM_CHANGE_STATE request with IconicState asks the manager to iconify; with no manager
// running nothing acts on it, though true is still returned if the send succeeded.
bool iconify_window(std::uint64_t window) {
  DisplayHandle display = open_quiet_display();
  return display && send_to_window_manager(display.get(), static_cast<Window>(window),
                                           "WM_CHANGE_STATE", {IconicState});
}

bool unfullscreen_and_move_resize(std::uint64_t window, int x, int y, unsigned width,
                                  unsigned height) {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return false;
  Window target = static_cast<Window>(window);
  constexpr long remove = 0;
  long fullscreen = static_cast<long>(atom(display.get(), "_NET_WM_STATE_FULLSCREEN"));
  long above = static_cast<long>(atom(display.get(), "_NET_WM_STATE_ABOVE"));
  // Gravity from the window, then x, y, width and height given; a pager is asking.
  constexpr long all_given = (1L << 8) | (1L << 9) | (1L << 10) | (1L << 11) | (2L << 12);
  // Action 0 removes both states named in one message, fullscreen and above; the trailing 2 is the
  // source indication. The move only goes out if the first send succeeded.
  return send_to_window_manager(display.get(), target, "_NET_WM_STATE",
                                {remove, fullscreen, above, 2}) &&
         send_to_window_manager(
             display.get(), target, "_NET_MOVERESIZE_WINDOW",
             {all_given, x, y, static_cast<long>(width), static_cast<long>(height)});
}

// Reads the core screen-saver parameters so a test can restore them later with
// set_screen_saver_settings.
std::optional<ScreenSaverSettings> screen_saver_settings() {
  DisplayHandle display = open_display();
  if (!display)
    return std::nullopt;
  ScreenSaverSettings settings;
  XGetScreenSaver(display.get(), &settings.timeout, &settings.interval, &settings.blanking,
                  &settings.exposures);
  return settings;
}

bool set_screen_saver_settings(const ScreenSaverSettings& settings) {
  DisplayHandle display = open_display();
  if (!display)
    return false;
  XSetScreenSaver(display.get(), settings.timeout, settings.interval, settings.blanking,
                  settings.exposures);
  XSync(display.get(), False);
  return true;
}

std::optional<bool> screen_saver_running() {
  DisplayHandle display = open_display();
  int event_base = 0, error_base = 0;
  if (!display || !XScreenSaverQueryExtension(display.get(), &event_base, &error_base))
    return std::nullopt;
  std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
  if (!info ||
      !XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info.get())) {
    return std::nullopt;
  }
  return info->state == ScreenSaverOn;
}

bool reset_screen_saver() {
  DisplayHandle display = open_display();
  if (!display)
    return false;
  // ScreenSaverReset stops a running saver and restarts its timeout, as user input would.
  XForceScreenSaver(display.get(), ScreenSaverReset);
  XSync(display.get(), False);
  return true;
}

// The keysym name, such as "Return", is looked up through XStringToKeysym; a name with no keysym,
// or a keysym bound to no keycode, returns false. XTest injects the event as if from hardware, so
// it goes to whatever has focus.
bool fake_key(const std::string& keysym, bool press) {
  DisplayHandle display = open_display();
  if (!display)
    return false;
  KeySym key = XStringToKeysym(keysym.c_str());
  KeyCode code = key == NoSymbol ? 0 : XKeysymToKeycode(display.get(), key);
  if (code == 0)
    return false;
  XTestFakeKeyEvent(display.get(), code, press ? True : False, CurrentTime);
  XSync(display.get(), False);
  return true;
}

// Keeps its own connection open for the object's life, so the window exists exactly as long as the
// TestWindow. The constructor blocks until MapNotify; under a manager the map is redirected, so it
// returns only after the manager maps the window. If no display opens, window_ is left unset.
TestWindow::TestWindow(const std::string& title, std::optional<std::uint64_t> transient_for)
    : display_(XOpenDisplay(nullptr)) {
  auto* display = static_cast<Display*>(display_);
  if (!display)
    return;
  Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 600, 300, 200, 150, 0, 0, 0xc08030);
  XStoreName(display, window, title.c_str());
  if (transient_for)
    XSetTransientForHint(display, window, static_cast<Window>(*transient_for));
  XSelectInput(display, window, StructureNotifyMask | KeyPressMask | KeyReleaseMask);
  XMapWindow(display, window);
  for (;;) {
    XEvent event;
    // XWindowEvent blocks, and StructureNotify events arriving before the map, such as a
    // ReparentNotify, are consumed and dropped.
    XWindowEvent(display, window, StructureNotifyMask, &event);
    if (event.type == MapNotify)
      break;
  }
  window_ = window;
}

// Closing the connection makes the server destroy the window created on it.
TestWindow::~TestWindow() {
  if (display_)
    XCloseDisplay(static_cast<Display*>(display_));
}

std::vector<std::string> TestWindow::key_events() {
  std::vector<std::string> events;
  auto* display = static_cast<Display*>(display_);
  if (!display)
    return events;
  // XSync first so key events the server has already generated are in the queue; then only this
  // window's key events are drained, leaving others queued.
  XSync(display, False);
  XEvent event;
  while (XCheckWindowEvent(display, static_cast<Window>(window_), KeyPressMask | KeyReleaseMask,
                           &event)) {
    // Index 0 is the unshifted keysym of the keycode, so Shift+a reports as "a".
    const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
    events.push_back(std::string(event.type == KeyPress ? "press " : "release ") +
                     (name ? name : "?"));
  }
  return events;
}

// Wraps the command in setpriv so it runs with id as both user and group and no supplementary
// groups.
std::vector<std::string> as_user(std::uint32_t id, std::vector<std::string> command) {
  std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=" + std::to_string(id),
                                      "--regid=" + std::to_string(id), "--clear-groups", "--"};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

// The command must not be empty: its first word is the program and the rest are its arguments. A
// failed start gives nullopt.
std::optional<platform::ChildProcess> start_command(const std::vector<std::string>& command) {
  platform::ProgramStart start;
  start.program = command.front();
  start.arguments.assign(command.begin() + 1, command.end());
  auto started = platform::start_program(start);
  if (!started)
    return std::nullopt;
  return std::move(started).value();
}

// Whether the window manager frames a new window: it names itself before its event loop runs,
// and a window mapped in between can go unmanaged for good.
bool window_manager_frames_windows() {
  DisplayHandle display = open_quiet_display();
  if (!display)
    return false;
  // The probe is mapped again every 100 ms for up to 40 tries, about four seconds, and any
  // ReparentNotify counts as framed.
  Window probe =
      XCreateSimpleWindow(display.get(), DefaultRootWindow(display.get()), 0, 0, 10, 10, 0, 0, 0);
  XSelectInput(display.get(), probe, StructureNotifyMask);
  bool framed = false;
  for (int attempt = 0; attempt < 40 && !framed; ++attempt) {
    XMapWindow(display.get(), probe);
    XSync(display.get(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XEvent event;
    while (XCheckWindowEvent(display.get(), probe, StructureNotifyMask, &event))
      framed = framed || event.type == ReparentNotify;
  }
  XDestroyWindow(display.get(), probe);
  XSync(display.get(), False);
  return framed;
}

// Up to three attempts, each stopping any previous process, waiting up to 10 s for the display,
// and starting openbox with session management off. running_ is set only once the manager passes
// the EWMH check and also frames a probe window.
WindowManager::WindowManager() {
  // A window manager that found no display gives up at once; on a loaded machine the display of
  // a test can take a moment to answer its first clients.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
    if (process_) {
      (void)process_->terminate(0);
      (void)process_->wait();
    }
    eventually([] { return open_display() != nullptr; }, std::chrono::seconds(10));
    process_ = start_command({"/usr/bin/openbox", "--sm-disable"});
    running_ = process_ &&
               eventually(
                   [&] {
                     auto ended = process_->poll();
                     // The wait ends early if poll fails or reports an exit, so a manager that
                     // died does not hold the full 20 s.
                     return window_manager_running() || !ended || ended.value().has_value();
                   },
                   std::chrono::seconds(20)) &&
               window_manager_running() && window_manager_frames_windows();
  }
}

WindowManager::~WindowManager() {
  if (process_) {
    (void)process_->terminate(0);
    (void)process_->wait();
  }
}

XClient XClient::window(const std::string& class_name, const std::string& title, bool focus,
                        const std::filesystem::path& report_folder,
                        std::optional<std::uint32_t> user) {
  // Each factory numbers report files with its own static atomic counter, and each kind uses its
  // own prefix, so two clients in one process never share a report path.
  static std::atomic<unsigned> made{0};
  std::filesystem::path report =
      report_folder / ("x-client-" + std::to_string(made.fetch_add(1)) + ".id");
  std::vector<std::string> command = {ZQ_X11_CLIENT, "window", class_name, title, report.string()};
  if (focus)
    command.push_back("focus");
  return XClient(user ? as_user(*user, command) : command, report);
}

XClient XClient::dock(int x, int y, unsigned width, unsigned height,
                      const std::filesystem::path& report_folder) {
  static std::atomic<unsigned> made{0};
  std::filesystem::path report =
      report_folder / ("x-dock-" + std::to_string(made.fetch_add(1)) + ".id");
  return XClient({ZQ_X11_CLIENT, "dock", std::to_string(x), std::to_string(y),
                  std::to_string(width), std::to_string(height), report.string()},
                 report);
}

XClient XClient::second_dock(const std::filesystem::path& report_folder) {
  static std::atomic<unsigned> made{0};
  std::filesystem::path report =
      report_folder / ("x-second-dock-" + std::to_string(made.fetch_add(1)) + ".id");
  return XClient({ZQ_X11_CLIENT, "second-dock", report.string()}, report);
}

XClient XClient::unmanaged_over_screen(const std::string& class_name,
                                       const std::filesystem::path& report_folder) {
  static std::atomic<unsigned> made{0};
  std::filesystem::path report =
      report_folder / ("x-unmanaged-" + std::to_string(made.fetch_add(1)) + ".id");
  return XClient({ZQ_X11_CLIENT, "unmanaged", class_name, report.string()}, report);
}

// Starts the helper, then reads the report file for up to 20 s until it holds a decimal window id.
// On failure the problem is printed, not thrown, and window_id stays empty; command[1] is the
// helper's mode word.
XClient::XClient(std::vector<std::string> command, const std::filesystem::path& report)
    : process_(start_command(command)) {
  if (!process_) {
    std::fprintf(stderr, "could not start %s\n", command.front().c_str());
    return;
  }
  eventually(
      [&] {
        std::ifstream file(report);
        std::uint64_t id = 0;
        if (file >> id)
          window_id = id;
        return window_id.has_value();
      },
      std::chrono::seconds(20));
  if (!window_id)
    std::fprintf(stderr, "%s %s did not map its window\n", command.front().c_str(),
                 command[1].c_str());
}

// Stops the helper and waits for it, so no helper outlives its XClient.
XClient::~XClient() {
  if (process_) {
    (void)process_->terminate(0);
    (void)process_->wait();
  }
}

}  // namespace zq::test_support
