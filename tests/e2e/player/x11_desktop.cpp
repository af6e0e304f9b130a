#include "e2e/player/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace zq::test_support {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

DisplayHandle open_display() {
  return DisplayHandle(XOpenDisplay(nullptr));
}

}  // namespace

bool drop_keyboard_focus() {
  DisplayHandle display = open_display();
  if (!display)
    return false;
  XSetInputFocus(display.get(), None, RevertToNone, CurrentTime);
  XSync(display.get(), False);
  return true;
}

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
  return XWindowGeometry{attributes.x, attributes.y, static_cast<unsigned>(attributes.width),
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
  if (data && type == XA_CARDINAL && format == 32 && items == 2) {
    const auto* words = reinterpret_cast<const unsigned long*>(data);
    size = XIconSize{static_cast<unsigned>(words[0]), static_cast<unsigned>(words[1])};
  }
  if (data)
    XFree(data);
  return size;
}

}  // namespace zq::test_support
