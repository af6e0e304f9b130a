/*
 * Holds the kiosk state behind one mutex and reaches the desktop through a replaceable
 * `LockDownDesktop`. The desktop is either the process-lifetime platform one or a pointer set with
 * `set_lock_down_desktop`. Taskbar changes cover the main taskbar and every secondary one.
 * Disabling the screen saver records its earlier setting in `screen_saver_before` before turning
 * it off.
 */
#include "kiosk/lock_down.h"

#include <vector>

#include "platform/screen_saver.h"

namespace zq::kiosk {
namespace {

// `kiosk_state` is reached only through `lock_kiosk_state`, whose guard holds this mutex.
std::mutex kiosk_state_mutex;
KioskState kiosk_state;

class PlatformDesktop final : public LockDownDesktop {
 public:
  std::optional<platform::WindowHandle> find_window(
      std::string_view class_name, std::optional<platform::WindowHandle> after) override {
    return platform::find_window(class_name, after);
  }
  bool is_window_visible(platform::WindowHandle window) override {
    return platform::is_window_visible(window);
  }
  bool show_window_async(platform::WindowHandle window, bool visible) override {
    return platform::show_window_async(window, visible);
  }
  std::optional<bool> screen_saver_active() override { return platform::screen_saver_active(); }
  bool set_screen_saver_active(bool active) override {
    return platform::set_screen_saver_active(active);
  }
};

// Never destroyed: a kiosk thread may still ask for it while the process ends.
LockDownDesktop& platform_desktop() {
  static auto* desktop = new PlatformDesktop();
  return *desktop;
}

// While this is null, `lock_down_desktop` returns the platform desktop.
std::atomic<LockDownDesktop*> replacement_desktop{nullptr};

std::vector<platform::WindowHandle> taskbar_windows(LockDownDesktop& desktop) {
  std::vector<platform::WindowHandle> windows;
  if (auto main_taskbar = desktop.find_window("Shell_TrayWnd", std::nullopt))
    windows.push_back(*main_taskbar);
  std::optional<platform::WindowHandle> after;
  // Each secondary taskbar found becomes the starting point of the next search, and the loop ends
  // when none is left.
  while (auto secondary = desktop.find_window("Shell_SecondaryTrayWnd", after)) {
    windows.push_back(*secondary);
    after = secondary;
  }
  return windows;
}

}  // namespace

// Passing null returns later calls to the platform desktop.
void set_lock_down_desktop(LockDownDesktop* desktop) {
  replacement_desktop.store(desktop);
}

LockDownDesktop& lock_down_desktop() {
  LockDownDesktop* replaced = replacement_desktop.load();
  return replaced ? *replaced : platform_desktop();
}

KioskStateGuard lock_kiosk_state() {
  return KioskStateGuard(std::unique_lock(kiosk_state_mutex), kiosk_state);
}

// Only taskbars whose visibility differs are touched. The asynchronous show does not wait for the
// taskbar's own thread.
void set_taskbar_visible(bool visible) {
  LockDownDesktop& desktop = lock_down_desktop();
  for (platform::WindowHandle window : taskbar_windows(desktop)) {
    if (desktop.is_window_visible(window) != visible)
      (void)desktop.show_window_async(window, visible);
  }
}

void hide_taskbar_unless_closed() {
  // The state stays locked across the check and the hide, so a writer that sets `closed` under the
  // same lock falls wholly before or after it.
  KioskStateGuard state = lock_kiosk_state();
  if (!state->closed)
    set_taskbar_visible(false);
}

bool kiosk_closed() {
  return lock_kiosk_state()->closed;
}

void disable_screen_saver() {
  LockDownDesktop& desktop = lock_down_desktop();
  // Writes 2 for active and 1 for inactive, only when the setting could be read. The saver is
  // turned off either way.
  if (std::optional<bool> active = desktop.screen_saver_active())
    screen_saver_before.store(*active ? 2 : 1);
  (void)desktop.set_screen_saver_active(false);
}

}  // namespace zq::kiosk
