// The shared pieces of the lock-down: the taskbars hidden or shown, `KioskState` (closed by the
// operator) behind its own lock, and the screen saver switched off at start with its state
// remembered. Called by setup (event-loop thread), `kiosk-hold`, `kiosk-escape` and the
// `--restore-desktop` switch.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/desktop_windows.h"

namespace zq::kiosk {

struct KioskState {
  bool closed = false;
};

// Access to the record for as long as the guard lives.
class KioskStateGuard {
 public:
  KioskStateGuard(std::unique_lock<std::mutex> lock, KioskState& state)
      : lock_(std::move(lock)), state_(state) {}
  KioskState* operator->() { return &state_; }

 private:
  std::unique_lock<std::mutex> lock_;
  KioskState& state_;
};

KioskStateGuard lock_kiosk_state();

// The desktop as the lock-down reaches it: the taskbar windows and the session's screen saver.
// The platform's unless tests put another in with `set_lock_down_desktop`.
class LockDownDesktop {
 public:
  virtual ~LockDownDesktop() = default;
  virtual std::optional<platform::WindowHandle> find_window(
      std::string_view class_name, std::optional<platform::WindowHandle> after) = 0;
  virtual bool is_window_visible(platform::WindowHandle window) = 0;
  virtual bool show_window_async(platform::WindowHandle window, bool visible) = 0;
  virtual std::optional<bool> screen_saver_active() = 0;
  virtual bool set_screen_saver_active(bool active) = 0;
};
// Nothing puts the platform's desktop back. Set before the threads that use it start.
void set_lock_down_desktop(LockDownDesktop* desktop);
LockDownDesktop& lock_down_desktop();

// 0 no value (not asked, or the question failed), 1 it was off, 2 it was on.
inline std::atomic<std::uint32_t> screen_saver_before{0};

// Shows or hides every taskbar window; failures are ignored.
void set_taskbar_visible(bool visible);
// Under the record's lock, so that a hide never lands after the operator's close shows them.
void hide_taskbar_unless_closed();
bool kiosk_closed();
void disable_screen_saver();

}  // namespace zq::kiosk
