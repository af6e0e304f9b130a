/*
 * Keeps the player window in front over its monitor. hold_screen wakes on a focus-loss notice or
 * every 2 s, stops once the kiosk is closed, skips passes while the close question is open or an
 * update started in the last 6 minutes, hides the taskbars and asks find_screen_taker who holds
 * the screen. When something does, take_screen escalates from a plain foreground request to an Alt
 * tap and then to joining the front window's input thread. Takes are spaced at least 1 s apart,
 * and a 30 s back-off follows when more than four fall within 30 s.
 */
#include "kiosk/screen_holder.h"

#include <chrono>
#include <deque>

#include "kiosk/escape_hotkey.h"
#include "kiosk/lock_down.h"
#include "platform/clock.h"
#include "state/clock.h"
#include "state/log_file.h"
#include "state/paths.h"
#include "state/text.h"
#include "state/updater_state.h"

namespace zq::kiosk {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds pass_wait = 2s;
constexpr platform::Duration take_spacing = 1s;
constexpr platform::Duration take_window = 30s;
constexpr std::size_t takes_before_back_off = 4;
constexpr std::chrono::seconds back_off = 30s;
// 360,000 ms is 6 minutes; a sentinel started earlier no longer pauses the holder.
constexpr std::uint64_t update_quiet_ms = 360'000;
constexpr std::string_view system_surface_class = "Windows.UI.Core.CoreWindow";

bool is_foreground(ScreenHost& host, std::uint64_t window) {
  std::optional<platform::ForegroundWindow> front = host.foreground();
  return front && front->handle == window;
}

bool update_installing() {
  std::optional<std::filesystem::path> folder = state::updates_dir();
  if (!folder)
    return false;
  std::optional<state::UpdatingSentinel> sentinel =
      state::read_updating_sentinel(*folder / "updating.json");
  if (!sentinel)
    return false;
  std::uint64_t now = state::now_ms();
  // A start time in the future counts as age 0, so the quiet time still holds instead of the
  // subtraction wrapping round.
  std::uint64_t age = now > sentinel->started_at_ms ? now - sentinel->started_at_ms : 0;
  return age < update_quiet_ms;
}

bool modifier_held(ScreenHost& host) {
  // Any of these five keys held skips the take for this pass.
  for (std::uint8_t key : {key_alt, key_control, key_shift, key_left_windows, key_right_windows}) {
    if (host.key_held(key))
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> find_screen_taker(ScreenHost& host, std::uint64_t window) {
  // A window taken off the screen by another program is as good as minimised.
  if (host.is_minimised(window) || !host.is_visible(window))
    return "a minimize";
  std::optional<platform::ForegroundWindow> front = host.foreground();
  // Another process in front is a taker, unless the player window is the root owner of the front
  // window.
  if (front && front->process_id != host.current_process_id() && front->root_owner != window) {
    // A program above our integrity level cannot be pushed aside, so it is left alone.
    if (std::optional<std::uint32_t> own = host.own_integrity_level()) {
      // An unknown integrity level of the front window is treated like a higher one, so it is left
      // alone.
      if (!front->integrity_level || *front->integrity_level > *own)
        return std::nullopt;
    }
    std::string name;
    if (front->executable_path) {
      const std::string& path = *front->executable_path;
      // Only the file name is reported: a path ending in "\app.exe" gives "app.exe"; with no path
      // the name is "pid " and the id.
      std::size_t slash = path.find_last_of("\\/");
      name = slash == std::string::npos ? path : path.substr(slash + 1);
    } else {
      name = "pid " + std::to_string(front->process_id);
    }
    return state::decode_utf8_lossy(name) + " (" + state::decode_utf8_lossy(front->class_name) +
           ")";
  }
  std::optional<ScreenRect> placed = host.window_rect(window);
  std::optional<ScreenRect> monitor = host.monitor_rect(window);
  // Any difference between the window and the monitor rectangles counts as a resize.
  if (placed && monitor && *placed != *monitor)
    return "a resize";
  // Nothing in front (as right after start, or after the window in front went away) leaves the
  // keys to nobody, or to whatever lies under the pointer: the player takes the front.
  if (!front)
    return std::string(nothing_in_front);
  return std::nullopt;
}

std::string take_screen(ScreenHost& host, std::uint64_t window) {
  // Each step checks the foreground before going on, so the take ends at the weakest call that
  // works.
  if (host.is_minimised(window))
    host.restore(window);
  if (std::optional<ScreenRect> monitor = host.monitor_rect(window)) {
    if (!close_dialog_open.load())
      host.place_topmost(window, *monitor);
  }
  // The question can come up while the take is under way (the placement waits on the window
  // system): from then on nothing brings the window to the front over it and its keyboard.
  if (close_dialog_open.load())
    return "refused";
  std::optional<platform::ForegroundWindow> front = host.foreground();
  // A system surface in front is dismissed with Escape first, and given 200 ms to go.
  if (front && front->class_name == system_surface_class) {
    host.tap_key(key_escape);
    platform::sleep_for(200ms);
  }
  host.set_foreground(window);
  if (is_foreground(host, window))
    return "direct";
  if (close_dialog_open.load())
    return "refused";
  host.tap_key(key_alt);
  host.set_foreground(window);
  host.bring_to_top(window);
  if (is_foreground(host, window))
    return "alt";
  front = host.foreground();
  std::uint32_t thread = front ? front->thread_id : 0;
  // Joining input needs a front thread that is not this one; 0 means no window in front.
  if (thread == 0 || thread == host.current_thread_id() || close_dialog_open.load())
    return "refused";
  if (host.attach_input(thread, true)) {
    host.set_foreground(window);
    host.bring_to_top(window);
    // Detached at once, so the two threads share input only for the two calls.
    host.attach_input(thread, false);
  }
  return is_foreground(host, window) ? "attach" : "refused";
}

void hold_screen(ScreenHost& host, std::uint64_t window, FocusLostReceiver focus_lost) {
  host.keep_display_awake();
  std::optional<platform::Instant> last_take;
  std::deque<platform::Instant> take_history;
  for (;;) {
    // A closed channel makes wait_for return at once, so the sleep keeps the loop from spinning;
    // drain drops the notices piled up meanwhile, so a burst of them leads to one pass.
    if (focus_lost.wait_for(pass_wait) == FocusLostReceiver::Wait::closed)
      platform::sleep_for(pass_wait);
    focus_lost.drain();

    if (kiosk_closed())
      return;
    if (close_dialog_open.load())
      continue;
    if (update_installing())
      continue;
    hide_taskbar_unless_closed();
    std::optional<std::string> who = find_screen_taker(host, window);
    if (!who)
      continue;

    // A take 0.3 s after the last one waits 0.7 s more.
    if (last_take) {
      platform::Duration since = platform::monotonic_now() - *last_take;
      if (since < take_spacing)
        platform::sleep_for(take_spacing - since);
    }
    platform::Instant now = platform::monotonic_now();
    // Drops takes 30 s old or older; with five or more left, the holder waits 30 s and starts
    // counting afresh.
    while (!take_history.empty() && now - take_history.front() >= take_window)
      take_history.pop_front();
    if (take_history.size() > takes_before_back_off) {
      state::kiosk_log(*who + " keeps taking the screen - backing off " +
                       std::to_string(back_off.count()) + "s");
      platform::sleep_for(back_off);
      take_history.clear();
      // Notices that arrived during the back-off are dropped so they do not start a pass at once.
      focus_lost.drain();
      continue;
    }
    // Checked again because the waits above can last seconds, in which the operator may close, the
    // question open or a modifier be pressed.
    if (kiosk_closed() || close_dialog_open.load() || modifier_held(host))
      continue;

    std::string method = take_screen(host, window);
    last_take = platform::monotonic_now();
    take_history.push_back(*last_take);
    // The window system gets 400 ms to settle before the take is judged.
    platform::sleep_for(400ms);
    if (!find_screen_taker(host, window)) {
      state::kiosk_log("took the screen back from " + *who + " (" + method + ")");
    } else {
      state::kiosk_log("could not take the screen back from " + *who + " (" + method + ")");
    }
  }
}

}  // namespace zq::kiosk
