// `kiosk-hold`: keeps the display awake and the player window in front over its whole monitor,
// takes the screen back from whatever took it (logging the outcome) and backs off when something
// keeps taking it. Runs on its own detached thread; the desktop is reached through `ScreenHost`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kiosk/focus_lost.h"
#include "platform/foreground_window.h"
#include "shell/window.h"

namespace zq::kiosk {

using ScreenRect = shell::ScreenArea;

inline constexpr std::uint8_t key_escape = 0x1B;
inline constexpr std::uint8_t key_alt = 0x12;
inline constexpr std::uint8_t key_control = 0x11;
inline constexpr std::uint8_t key_shift = 0x10;
inline constexpr std::uint8_t key_left_windows = 0x5B;
inline constexpr std::uint8_t key_right_windows = 0x5C;

// What the screen holder asks of the desktop for the player window `window`.
class ScreenHost {
 public:
  virtual ~ScreenHost() = default;
  virtual void keep_display_awake() = 0;
  virtual bool is_minimised(std::uint64_t window) = 0;
  // On the screen: shown, not hidden by another program behind the window manager's back.
  virtual bool is_visible(std::uint64_t window) = 0;
  virtual void restore(std::uint64_t window) = 0;
  virtual std::optional<ScreenRect> window_rect(std::uint64_t window) = 0;
  // The monitor nearest to the window, as the screen is now (it changes under a running player).
  virtual std::optional<ScreenRect> monitor_rect(std::uint64_t window) = 0;
  // Shows the window when it is hidden, keeps it above the others and lays it over `monitor`.
  virtual void place_topmost(std::uint64_t window, const ScreenRect& monitor) = 0;
  virtual std::optional<platform::ForegroundWindow> foreground() = 0;
  virtual void set_foreground(std::uint64_t window) = 0;
  virtual void bring_to_top(std::uint64_t window) = 0;
  virtual bool attach_input(std::uint32_t thread_id, bool attach) = 0;
  virtual std::uint32_t current_thread_id() = 0;
  virtual std::uint32_t current_process_id() = 0;
  virtual std::optional<std::uint32_t> own_integrity_level() = 0;
  virtual bool key_held(std::uint8_t virtual_key) = 0;
  virtual void tap_key(std::uint8_t virtual_key) = 0;
};

// The taker when no program's window is in front: the keys go nowhere, or to the desktop itself.
inline constexpr std::string_view nothing_in_front = "the desktop";

// Who holds the screen instead of the player window; nothing when the player holds it.
std::optional<std::string> find_screen_taker(ScreenHost& host, std::uint64_t window);
// One take with ever stronger calls; gives "direct", "alt", "attach" or "refused".
std::string take_screen(ScreenHost& host, std::uint64_t window);

// The thread's body; returns after the operator's close.
void hold_screen(ScreenHost& host, std::uint64_t window, FocusLostReceiver focus_lost);

}  // namespace zq::kiosk
