#include "platform/foreground_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/x11/display.h"

namespace zq::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t medium_integrity = 0x2000;
constexpr std::uint32_t high_integrity = 0x3000;
// Owner chains are a few windows long; a longer one is a loop.
constexpr int longest_owner_chain = 16;
// How long a request to the window manager may take to show in its active window.
constexpr auto window_manager_answer = 300ms;
constexpr auto answer_poll = 10ms;
// The source indication of a pager: the window manager honours it without question.
constexpr long source_pager = 2;
// Where the focus goes when the window it is set on goes away: to whatever lies under the
// pointer, which is the player while it covers the screen, rather than to the root.
constexpr int focus_revert = RevertToPointerRoot;

bool inside(Display* display, Window window, Window ancestor) {
  // A tree deeper than this is not one a window manager builds.
  for (int depth = 0; depth < 64 && window != None; ++depth) {
    if (window == ancestor)
      return true;
    Window root = 0, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
      return false;
    if (children)
      XFree(children);
    window = parent;
  }
  return false;
}

// The focus parked where no program's window gets the keys: nowhere, on the root (or on
// PointerRoot, which hands the keys to whatever lies under the pointer), or on a window of the
// window manager itself, where a manager puts it when it has nothing to focus.
bool focus_parked(Display* display, Window focus) {
  Window root = DefaultRootWindow(display);
  if (focus == None || focus == PointerRoot || focus == root)
    return true;
  Window check = x11::window_manager_check_window(display);
  if (check == None)
    return false;
  if (focus == check)
    return true;
  std::optional<XID> manager = x11::client_of(display, check);
  return manager && x11::client_of(display, focus) == manager;
}

// The client window in front: the window manager's active window while it holds the keyboard
// focus (itself or a window inside it), else the top-level window that holds the focus, one that
// no manager manages included. A manager's active window can be stale: one that lost the focus
// to a window it does not manage, or one that is gone.
std::optional<Window> front_client(Display* display) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (x11::window_manager_running(display)) {
    std::vector<unsigned long> active =
        x11::long_property(display, DefaultRootWindow(display),
                           x11::atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW, 1);
    if (!active.empty() && active[0] != None && focus != None && focus != PointerRoot &&
        inside(display, focus, static_cast<Window>(active[0]))) {
      return static_cast<Window>(active[0]);
    }
  }
  if (focus_parked(display, focus))
    return std::nullopt;
  std::optional<Window> top = x11::top_level_of(display, focus);
  if (!top)
    return std::nullopt;
  return x11::client_window(display, *top);
}

// The display server knows which local process made the window; `_NET_WM_PID` is only what the
// client says of itself, so it counts where the server cannot tell (a client from elsewhere).
std::uint32_t owning_process(Display* display, Window window) {
  int event_base = 0, error_base = 0;
  if (XResQueryExtension(display, &event_base, &error_base)) {
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    pid_t pid = -1;
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) == Success) {
      for (long i = 0; i < count && pid <= 0; ++i)
        pid = XResGetClientPid(&ids[i]);
    }
    if (ids)
      XResClientIdsDestroy(count, ids);
    (void)x11::take_request_error(display);
    if (pid > 0)
      return static_cast<std::uint32_t>(pid);
  }
  std::vector<unsigned long> named =
      x11::long_property(display, window, x11::atom(display, "_NET_WM_PID"), XA_CARDINAL, 1);
  if (named.empty() || named[0] == 0 || named[0] > 0xFFFFFFFFul)
    return 0;
  return static_cast<std::uint32_t>(named[0]);
}

std::optional<std::uint32_t> process_integrity_level(std::uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The file is a few dozen short lines; "Uid:" comes among the first.
  for (int read = 0; read < 64 && std::getline(status, line); ++read) {
    if (line.rfind("Uid:", 0) != 0)
      continue;
    std::istringstream fields(line.substr(4));
    unsigned long real = 0, effective = 0;
    if (!(fields >> real >> effective))
      return std::nullopt;
    return effective == 0 ? high_integrity : medium_integrity;
  }
  return std::nullopt;
}

std::optional<std::string> process_executable(std::uint32_t pid) {
  std::error_code error;
  std::filesystem::path path =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error)
    return std::nullopt;
  return path.string();
}

Window root_owner_of(Display* display, Window window) {
  Window owner = 0;
  Window current = window;
  for (int step = 0; step < longest_owner_chain; ++step) {
    Window next = None;
    if (!XGetTransientForHint(display, current, &next) || next == None ||
        next == DefaultRootWindow(display) || next == window) {
      break;
    }
    owner = next;
    current = next;
  }
  return owner;
}

bool in_front(Display* display, Window window) {
  std::optional<Window> front = front_client(display);
  (void)x11::take_request_error(display);
  return front && *front == window;
}

// A window that no manager manages (override-redirect) stays above every managed one whatever
// the manager raises, so the one that holds the focus is put below the rest before the window
// is brought to the front. The target's own client (its menus and pop-ups) is left alone.
void lower_unmanaged_front(Display* display, Window target) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(display))
    return;
  std::optional<Window> top = x11::top_level_of(display, focus);
  XWindowAttributes attributes{};
  if (!top || *top == x11::top_level_of(display, target) ||
      !XGetWindowAttributes(display, *top, &attributes) || !attributes.override_redirect) {
    (void)x11::take_request_error(display);
    return;
  }
  std::optional<XID> client = x11::client_of(display, *top);
  if (!client || client != x11::client_of(display, target))
    XLowerWindow(display, *top);
  (void)x11::take_request_error(display);
}

void wait_until_in_front(Display* display, Window window) {
  auto deadline = std::chrono::steady_clock::now() + window_manager_answer;
  while (!in_front(display, window) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(answer_poll);
}

}  // namespace

std::optional<ForegroundWindow> foreground_window() {
  Display* display = x11::thread_display();
  if (!display)
    return std::nullopt;
  ForegroundWindow front;
  // The window's id range names its client only while the window lives; once it is gone the
  // range can pass to another client, which must never be taken for the window's owner. With
  // the server held, the window found is still there while its owner is asked after.
  XGrabServer(display);
  std::optional<Window> window = front_client(display);
  if (window) {
    front.handle = *window;
    front.process_id = owning_process(display, *window);
    front.root_owner = root_owner_of(display, *window);
    front.class_name = x11::class_name(display, *window);
  }
  XUngrabServer(display);
  (void)x11::take_request_error(display);
  if (!window)
    return std::nullopt;
  front.thread_id = front.process_id;
  if (front.process_id != 0) {
    front.integrity_level = process_integrity_level(front.process_id);
    front.executable_path = process_executable(front.process_id);
  }
  return front;
}

void set_foreground_window(std::uint64_t window) {
  Display* display = x11::thread_display();
  if (!display)
    return;
  Window target = static_cast<Window>(window);
  lower_unmanaged_front(display, target);
  if (x11::window_manager_running(display)) {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = target;
    request.xclient.message_type = x11::atom(display, "_NET_ACTIVE_WINDOW");
    request.xclient.format = 32;
    request.xclient.data.l[0] = source_pager;
    request.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
  } else {
    XRaiseWindow(display, target);
    XSetInputFocus(display, target, focus_revert, CurrentTime);
  }
  (void)x11::take_request_error(display);
  wait_until_in_front(display, target);
}

void bring_window_to_top(std::uint64_t window) {
  Display* display = x11::thread_display();
  if (!display)
    return;
  XRaiseWindow(display, static_cast<Window>(window));
  (void)x11::take_request_error(display);
}

void set_input_focus(std::uint64_t window) {
  Display* display = x11::thread_display();
  if (!display)
    return;
  lower_unmanaged_front(display, static_cast<Window>(window));
  XSetInputFocus(display, static_cast<Window>(window), focus_revert, CurrentTime);
  (void)x11::take_request_error(display);
  wait_until_in_front(display, static_cast<Window>(window));
}

std::optional<std::uint32_t> own_integrity_level() {
  return ::geteuid() == 0 ? high_integrity : medium_integrity;
}

std::uint32_t current_thread_id() {
  return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

}  // namespace zq::platform
