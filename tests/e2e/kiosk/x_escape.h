// What the escape e2e tests read of the X display and do on it as another program would: the
// top-level windows by title, the window manager's stacking and focus, a window's type and
// state, and the escape combination grabbed by another client. Kept apart because of the X
// headers' macros. Test thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zq::test_support {

// An EWMH window manager has announced itself on the root window.
bool window_manager_running();
// The viewable top-level windows with this name: the window manager's clients when one runs,
// else the root window's children.
std::vector<std::uint64_t> windows_titled(const std::string& title);
// The window manager's active window.
std::optional<std::uint64_t> active_window();
// The window manager's clients, bottom to top.
std::vector<std::uint64_t> client_stacking();
// Whether the window's atom-list property (such as "_NET_WM_STATE") holds the atom.
bool window_property_has(std::uint64_t window, const std::string& property,
                         const std::string& atom);

// Ctrl+Alt+Shift+E grabbed on the root window by a client of the test's own, for as long as the
// object lives or until `release`. Only the plain combination: a player that must have every
// lock-key state fails on that one alone.
class EscapeGrab {
 public:
  EscapeGrab();
  ~EscapeGrab();
  // Whether the server granted the grab.
  bool held() const;
  // How many presses of the combination have reached this client so far.
  int presses();
  void release();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace zq::test_support
