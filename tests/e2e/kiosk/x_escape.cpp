/*
 * Reads the X display as another client would: top-level windows by title, the window manager's
 * stacking, atom-list properties, and a key grab on the root window. Each lookup opens its own
 * short-lived connection, while EscapeGrab keeps one connection for its whole life. long_list
 * fetches the 32-bit list properties that the lookups build on. note_error becomes the process's X
 * error handler before requests that may fail. It counts refused grabs in grab_refusals and keeps
 * any other X error from ending the test program.
 */
#include "x_escape.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "e2e/player/x11_connection.h"

namespace zq::test_support {
namespace {

// A property of 32-bit items (windows, atoms) as a list.
std::vector<unsigned long> long_list(Display* display, Window window, const char* property,
                                     Atom type) {
  std::vector<unsigned long> items;
  // Passing True for only_if_exists means an atom nobody interned yields None, so the list comes
  // back empty without creating the atom.
  Atom name = XInternAtom(display, property, True);
  if (name == None)
    return items;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so at most 4096 items are read and longer lists are cut
  // short. A wrong type or format leaves the list empty.
  if (XGetWindowProperty(display, window, name, 0, 4096, False, type, &actual, &format, &count,
                         &left, &data) == Success &&
      data && actual == type && format == 32) {
    // Xlib returns format-32 data as an array of long, so each item fills a whole unsigned long
    // even on 64-bit builds.
    const auto* words = reinterpret_cast<const unsigned long*>(data);
    items.assign(words, words + count);
  }
  if (data)
    XFree(data);
  return items;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  // A window that vanished meanwhile makes the call fail. note_error absorbs the error and the
  // window counts as not viewable.
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Errors of requests on windows that went away meanwhile, and the refused grab, are answers here.
int grab_refusals = 0;
int note_error(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess)
    ++grab_refusals;
  return 0;
}

}  // namespace

std::vector<std::uint64_t> windows_titled(const std::string& title) {
  std::vector<std::uint64_t> found;
  DisplayHandle display = open_display();
  if (!display)
    return found;
  XSetErrorHandler(note_error);
  Window root = DefaultRootWindow(display.get());
  std::vector<unsigned long> candidates =
      long_list(display.get(), root, "_NET_CLIENT_LIST", XA_WINDOW);
  // Without an EWMH client list, the root's children stand in for the top-level windows.
  if (candidates.empty()) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display.get(), root, &root_return, &parent, &children, &count) && children) {
      candidates.assign(children, children + count);
      XFree(children);
    }
  }
  for (unsigned long window : candidates) {
    char* name = nullptr;
    if (XFetchName(display.get(), window, &name) && name) {
      if (title == name && viewable(display.get(), window))
        found.push_back(window);
      XFree(name);
    }
  }
  return found;
}

std::vector<std::uint64_t> client_stacking() {
  DisplayHandle display = open_display();
  if (!display)
    return {};
  auto stacking = long_list(display.get(), DefaultRootWindow(display.get()),
                            "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  return std::vector<std::uint64_t>(stacking.begin(), stacking.end());
}

bool window_property_has(std::uint64_t window, const std::string& property,
                         const std::string& atom) {
  DisplayHandle display = open_display();
  if (!display)
    return false;
  XSetErrorHandler(note_error);
  Atom wanted = XInternAtom(display.get(), atom.c_str(), True);
  if (wanted == None)
    return false;
  for (unsigned long item :
       long_list(display.get(), static_cast<Window>(window), property.c_str(), XA_ATOM)) {
    if (item == wanted)
      return true;
  }
  return false;
}

// presses accumulates across calls. held stays false if the display could not be opened.
struct EscapeGrab::Connection {
  DisplayHandle display;
  bool held = false;
  int presses = 0;
};

EscapeGrab::EscapeGrab() : connection_(std::make_unique<Connection>()) {
  connection_->display = open_display();
  Display* display = connection_->display.get();
  if (!display)
    return;
  XSetErrorHandler(note_error);
  // grab_refusals is global and only grows, so only a rise during this grab counts.
  const int refused_before = grab_refusals;
  // Only this exact modifier set matches, so a press with Caps Lock or Num Lock on is not grabbed.
  XGrabKey(display, XKeysymToKeycode(display, XStringToKeysym("e")),
           ControlMask | ShiftMask | Mod1Mask, DefaultRootWindow(display), False, GrabModeAsync,
           GrabModeAsync);
  // XSync waits until the server has answered the grab, so any BadAccess has reached note_error
  // before the count is compared. Without it, held would read true.
  XSync(display, False);
  connection_->held = grab_refusals == refused_before;
}

EscapeGrab::~EscapeGrab() = default;

bool EscapeGrab::held() const {
  return connection_->held;
}

int EscapeGrab::presses() {
  Display* display = connection_->display.get();
  if (!display)
    return connection_->presses;
  // Syncing first pulls in key events the server has already queued for this connection.
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == KeyPress)
      ++connection_->presses;
  }
  return connection_->presses;
}

void EscapeGrab::release() {
  // Closing the connection ends the grab. Later calls to presses return the last count unchanged.
  connection_->display.reset();
  connection_->held = false;
}

}  // namespace zq::test_support
