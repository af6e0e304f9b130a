// The shared pieces of the lock-down: the taskbars hidden or shown, `KioskState` (closed by the
// operator) behind its own lock, and the screen saver switched off at start with its state
// remembered. Called by setup (event-loop thread), `kiosk-hold`, `kiosk-escape` and the
// `--restore-desktop` switch.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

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

// 0 no value (not asked, or the question failed), 1 it was off, 2 it was on.
inline std::atomic<std::uint32_t> screen_saver_before{0};

// Shows or hides every taskbar window; failures are ignored.
void set_taskbar_visible(bool visible);
// Under the record's lock, so that a hide never lands after the operator's close shows them.
void hide_taskbar_unless_closed();
bool kiosk_closed();
void disable_screen_saver();

}  // namespace zq::kiosk
