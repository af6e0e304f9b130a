#include "kiosk/lock_down.h"

#include <vector>

#include "platform/desktop_windows.h"
#include "platform/screen_saver.h"

namespace zq::kiosk {
namespace {

std::mutex kiosk_state_mutex;
KioskState kiosk_state;

std::vector<platform::WindowHandle> taskbar_windows() {
  std::vector<platform::WindowHandle> windows;
  if (auto main_taskbar = platform::find_window("Shell_TrayWnd"))
    windows.push_back(*main_taskbar);
  std::optional<platform::WindowHandle> after;
  while (auto secondary = platform::find_window("Shell_SecondaryTrayWnd", after)) {
    windows.push_back(*secondary);
    after = secondary;
  }
  return windows;
}

}  // namespace

KioskStateGuard lock_kiosk_state() {
  return KioskStateGuard(std::unique_lock(kiosk_state_mutex), kiosk_state);
}

void set_taskbar_visible(bool visible) {
  for (platform::WindowHandle window : taskbar_windows()) {
    if (platform::is_window_visible(window) != visible)
      (void)platform::show_window_async(window, visible);
  }
}

void hide_taskbar_unless_closed() {
  KioskStateGuard state = lock_kiosk_state();
  if (!state->closed)
    set_taskbar_visible(false);
}

bool kiosk_closed() {
  return lock_kiosk_state()->closed;
}

void disable_screen_saver() {
  if (std::optional<bool> active = platform::screen_saver_active())
    screen_saver_before.store(*active ? 2 : 1);
  (void)platform::set_screen_saver_active(false);
}

}  // namespace zq::kiosk
