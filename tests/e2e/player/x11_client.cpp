// Another X client beside the player, as the tests need one: a program that maps a window of its
// own and keeps it until it is ended. Written with Xlib only, like any small X program.
//
//   zq_x11_client window <class> <title> <report file> [focus]
//       a normal 400x300 window at 40,40; with "focus" it asks to be the active window once
//       mapped (as a pager asks the window manager, or by setting the focus without one)
//   zq_x11_client dock <x> <y> <width> <height> <report file>
//       a panel: a window of type _NET_WM_WINDOW_TYPE_DOCK that reserves its edge
//   zq_x11_client second-dock <report file>
//       a panel like the dock mode's at 0,700 100x20, made after a window that stays unmapped
//   zq_x11_client unmanaged <class> <report file>
//       a window over the whole screen that no window manager manages (override-redirect), which
//       sets the keyboard focus on itself once mapped
//
// Once its window is mapped it writes the window's id to the report file (whole, through a
// rename), then serves its events until it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

Atom atom(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

void set_atom_list(Display* display, Window window, const char* property,
                   std::initializer_list<const char*> values) {
  std::vector<Atom> atoms;
  for (const char* value : values)
    atoms.push_back(atom(display, value));
  XChangeProperty(display, window, atom(display, property), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));
}

void set_identity(Display* display, Window window, const char* class_name, const char* title) {
  XClassHint hint;
  std::string instance = "zq-x11-client";
  hint.res_name = instance.data();
  hint.res_class = const_cast<char*>(class_name);
  XSetClassHint(display, window, &hint);
  XStoreName(display, window, title);
  unsigned long pid = static_cast<unsigned long>(::getpid());
  XChangeProperty(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
}

void wait_until_mapped(Display* display, Window window) {
  for (;;) {
    XEvent event;
    XWindowEvent(display, window, StructureNotifyMask, &event);
    if (event.type == MapNotify)
      return;
  }
}

Window window_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  Window value = None;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &items,
                         &after, &data) == Success &&
      data && items == 1) {
    value = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data)
    XFree(data);
  return value;
}

int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

// A window manager that ended leaves the root's property behind, naming a window that is gone.
bool window_manager_running(Display* display) {
  Atom check = atom(display, "_NET_SUPPORTING_WM_CHECK");
  Window named = window_property(display, DefaultRootWindow(display), check);
  return named != None && window_property(display, named, check) == named;
}

void ask_for_focus(Display* display, Window window) {
  if (window_manager_running(display)) {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = atom(display, "_NET_ACTIVE_WINDOW");
    request.xclient.format = 32;
    request.xclient.data.l[0] = 2;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
  } else {
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
  XSync(display, False);
}

// A panel at the rectangle that reserves its height at the bottom edge, mapped.
Window map_dock(Display* display, int x, int y, unsigned width, unsigned height) {
  Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, 0x202020);
  set_identity(display, window, "ZqPanel", "zq panel");
  set_atom_list(display, window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
  // left, right, top, bottom: a panel at the bottom edge keeps its height free.
  long strut[4] = {0, 0, 0, static_cast<long>(height)};
  XChangeProperty(display, window, atom(display, "_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 4);
  XSizeHints position{};
  position.flags = USPosition | USSize;
  position.x = x;
  position.y = y;
  position.width = static_cast<int>(width);
  position.height = static_cast<int>(height);
  XSetWMNormalHints(display, window, &position);
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  wait_until_mapped(display, window);
  return window;
}

void report(const std::string& path, Window window) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << window << "\n";
  }
  std::rename(temporary.c_str(), path.c_str());
}

[[noreturn]] void serve(Display* display) {
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: zq_x11_client window <class> <title> <report> [focus]\n"
               "       zq_x11_client dock <x> <y> <width> <height> <report>\n"
               "       zq_x11_client second-dock <report>\n"
               "       zq_x11_client unmanaged <class> <report>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return usage();
  std::string mode = argv[1];
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "zq_x11_client: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  Window root = DefaultRootWindow(display);
  if (mode == "window" && (argc == 5 || argc == 6)) {
    Window window = XCreateSimpleWindow(display, root, 40, 40, 400, 300, 0, 0, 0x3060c0);
    set_identity(display, window, argv[2], argv[3]);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    wait_until_mapped(display, window);
    if (argc == 6 && std::strcmp(argv[5], "focus") == 0)
      ask_for_focus(display, window);
    report(argv[4], window);
    serve(display);
  }
  if (mode == "second-dock" && argc == 3) {
    XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    report(argv[2], map_dock(display, 0, 700, 100, 20));
    serve(display);
  }
  if (mode == "dock" && argc == 7) {
    int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    unsigned width = static_cast<unsigned>(std::atoi(argv[4]));
    unsigned height = static_cast<unsigned>(std::atoi(argv[5]));
    report(argv[6], map_dock(display, x, y, width, height));
    serve(display);
  }
  if (mode == "unmanaged" && argc == 4) {
    int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x60c030;
    Window window =
        XCreateWindow(display, root, 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                      static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    set_identity(display, window, argv[2], "unmanaged");
    XSelectInput(display, window, StructureNotifyMask);
    XMapRaised(display, window);
    wait_until_mapped(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    report(argv[3], window);
    serve(display);
  }
  return usage();
}
