/*
 * Runs one supervision tick over the player. It reads both clocks once, honours an operator's
 * close flag, polls the own child, and finds a live target through the child, `player.json` or the
 * liveness record. It then weighs the update sentinel and grace periods into a verdict, and ends
 * or launches the player through `SupervisorActions`. `SupervisorState` carries the previous
 * tick's clocks, launch times and flags from one tick to the next. Every way out of a tick goes
 * through `end_tick`, and the returned pause sets when the next tick runs.
 */
#include "bin/tick.h"

#include <chrono>
#include <cstdio>

#include "bin/watchdog_log.h"
#include "platform/desktop_windows.h"
#include "platform/files.h"
#include "platform/session.h"
#include "state/clock.h"
#include "state/closed_flag.h"
#include "state/liveness.h"
#include "state/page_restart.h"
#include "state/paths.h"
#include "state/recovery.h"
#include "state/updater_state.h"

namespace zq::bin {
namespace {

// The age of `earlier` at `later`; a time in the future has age 0.
std::uint64_t age_ms(std::uint64_t later, std::uint64_t earlier) {
  return later > earlier ? later - earlier : 0;
}

// Monotonic difference truncated to whole milliseconds; 0 when `to` is not after `from`.
std::uint64_t elapsed_ms(platform::Instant from, platform::Instant to) {
  if (to <= from)
    return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Forwards each action unchanged to the platform or `bin` function of the same name.
class RealActions final : public SupervisorActions {
 public:
  std::optional<std::int64_t> session_logon_time() override {
    return platform::session_logon_time();
  }
  void show_taskbars() override {
    // Each class may have several windows. Passing the previous handle walks to the next one, so
    // every window of both classes is shown, and the loop stops when none is left.
    for (std::string_view class_name : {"Shell_TrayWnd", "Shell_SecondaryTrayWnd"}) {
      std::optional<platform::WindowHandle> window;
      while ((window = platform::find_window(class_name, window))) {
        (void)platform::show_window_async(*window, true);
      }
    }
  }
  bool process_alive(std::string_view image_name, std::uint32_t pid) override {
    return bin::process_alive(image_name, pid);
  }
  void end_player(SupervisorState& state, const Target& target) override {
    bin::end_player(state, target);
  }
  LaunchOutcome launch_player(SupervisorState& state, const WatchdogSettings& settings) override {
    return bin::launch_player(state, settings);
  }
};

// Both clocks are read once per tick, so every comparison in the tick uses the same moment.
// `end_tick` then keeps this moment as the previous one.
struct TickHead {
  platform::Instant instant;
  std::uint64_t now_ms = 0;
};

// Stored so the next tick measures the wall clock and the monotonic clock over the same interval.
void end_tick(SupervisorState& state, const TickHead& head) {
  state.prev_tick_instant = head.instant;
  state.prev_tick_ms = head.now_ms;
}

enum class CloseDecision { none, stand_down };

// Step 2: the operator's close. Clears a flag of an earlier logon (and the tick goes on), or
// stands down for this tick.
CloseDecision handle_closed_flag(SupervisorState& state, SupervisorActions& actions,
                                 const TickHead& head) {
  std::optional<std::filesystem::path> path = state::closed_flag_path();
  if (!path)
    return CloseDecision::none;
  std::optional<state::ClosedFlag> flag = state::read_closed_flag(*path);
  if (!flag)
    return CloseDecision::none;

  bool stand_down;
  std::optional<std::int64_t> logon_time = actions.session_logon_time();
  // When both logon times are known, the flag stands only for the same logon. Otherwise its age
  // decides: a flag closed one hour ago stands down, and one closed 12 hours (43,200,000 ms) or
  // more ago is stale.
  if (flag->logon_time && logon_time) {
    stand_down = *flag->logon_time == *logon_time;
  } else {
    stand_down = age_ms(head.now_ms, flag->closed_at) < closed_flag_expiry_ms;
  }
  // The stale flag is deleted, so later ticks supervise without reading it again.
  if (!stand_down) {
    (void)platform::delete_file(*path);
    watchdog_log("close from an earlier session cleared - supervising again");
    return CloseDecision::none;
  }

  // Logged and taskbars shown once per run of stand-down ticks; an ordinary tick clears
  // `closed_announced`.
  if (!state.closed_announced) {
    watchdog_log("player closed by the operator - standing down until the next logon");
    actions.show_taskbars();
  }
  if (state.child) {
    Result<std::optional<std::int32_t>> polled = state.child->poll();
    // A failed poll or an exit code forgets the child. A child still running more than 15,000 ms
    // after the close is ended.
    if (!polled.ok() || polled.value().has_value()) {
      state.child.reset();
    } else if (age_ms(head.now_ms, flag->closed_at) > closed_player_exit_ms) {
      watchdog_log("closed player did not exit - ending it");
      actions.end_player(state, Target{true, state.child->process_id(), {}});
    }
  }
  state.closed_announced = true;
  // Returns before the clock-jump, child and liveness steps; the head is still recorded.
  end_tick(state, head);
  return CloseDecision::stand_down;
}

}  // namespace

bool successor_coming_up(const SupervisorState& state, const WatchdogSettings& settings,
                         std::uint64_t now_ms, const std::optional<state::PlayerInfo>& info) {
  // Example: restart stamped at 100,000 with a grace of 60,000 and now 150,000 is inside the
  // window. A `started_at` of 120,000 then means the successor is already up, and the function
  // answers false.
  std::optional<std::uint64_t> restarted_at = state::read_page_restart_time();
  if (!restarted_at || *restarted_at > now_ms ||
      now_ms - *restarted_at >= settings.startup_grace_ms) {
    return false;
  }
  // Once the successor has recorded its start, its absence is the absence of a player.
  if (info && info->started_at && *info->started_at >= *restarted_at)
    return false;
  // A restart that could not start the successor ends its player with a failure.
  return !(state.failed_exit_ms && *state.failed_exit_ms >= *restarted_at);
}

SupervisorActions& real_supervisor_actions() {
  // One instance for the process, built on the first call.
  static RealActions actions;
  return actions;
}

// With no `last_launch`, start-up grace counts from `started`. The first tick's elapsed time is
// measured from here.
SupervisorState initial_supervisor_state() {
  SupervisorState state;
  state.started = platform::monotonic_now();
  state.prev_tick_instant = state.started;
  state.prev_tick_ms = state::now_ms();
  return state;
}

// Inside the update grace, or once this supervisor has launched for this sentinel, the player
// counts as healthy whatever its state. An overdue sentinel not yet launched for acts only on an
// absent player. A sentinel past the hang cap stays `none` and falls under the ordinary rules.
Verdict decide_verdict(SentinelState sentinel, bool alive, bool ok) {
  switch (sentinel) {
    case SentinelState::hands_off:
      return Verdict::healthy;
    case SentinelState::overdue_launched:
      return Verdict::healthy;
    case SentinelState::overdue_not_launched:
      return alive ? Verdict::healthy : Verdict::gone_after_update_grace;
    case SentinelState::none:
      break;
  }
  if (!alive)
    return Verdict::gone;
  return ok ? Verdict::healthy : Verdict::hung;
}

std::string player_exit_message(std::int32_t exit_code) {
  if (exit_code >= 0)
    return "player exited (code " + std::to_string(exit_code) + ")";
  char hex[16];
  // A negative code shows as its 32-bit pattern: -1 gives "0xffffffff". That is 10 characters plus
  // the terminator within 16.
  std::snprintf(hex, sizeof hex, "0x%08x", static_cast<std::uint32_t>(exit_code));
  return "player exited (" + std::string(hex) + ")";
}

std::uint64_t supervision_tick(SupervisorState& state, const WatchdogSettings& settings,
                               SupervisorActions& actions) {
  // 1. Head.
  const TickHead head{platform::monotonic_now(), state::now_ms()};
  // Example: 60,000 ms here while the wall clock moved 75,000 gives 75,000 > 70,000, so the clock
  // jumped and this tick grants grace.
  const std::uint64_t monotonic_elapsed = elapsed_ms(state.prev_tick_instant, head.instant);

  // 2. Operator's close.
  if (handle_closed_flag(state, actions, head) == CloseDecision::stand_down) {
    return settings.check_interval;
  }

  // 3. Clock jump.
  const bool clock_jumped =
      age_ms(head.now_ms, state.prev_tick_ms) > monotonic_elapsed + clock_jump_ms;

  // 4. Own child.
  bool own_child_running = false;
  if (state.child) {
    Result<std::optional<std::int32_t>> polled = state.child->poll();
    // `verify_launched` is cleared, so a pending sentinel counts as not launched again.
    if (!polled.ok()) {
      state.child.reset();
      state.verify_launched = false;
    } else if (!polled.value()) {
      own_child_running = true;
    } else {
      const std::int32_t code = *polled.value();
      const std::string message = player_exit_message(code);
      watchdog_log(message);
      // Codes 0 and 3 are not recorded as crashes. Any nonzero code stamps `failed_exit_ms`, which
      // `successor_coming_up` checks.
      if (code != 0 && code != 3)
        state::record_crash(message);
      if (code != 0)
        state.failed_exit_ms = head.now_ms;
      state.child.reset();
      state.verify_launched = false;
    }
  }

  // 5. Alive, and the target.
  std::optional<state::LivenessRecord> liveness;
  if (std::optional<std::filesystem::path> path = state::liveness_path()) {
    liveness = state::read_liveness_record(*path);
  }
  bool alive = false;
  Target target;
  std::optional<std::uint64_t> adopted_started_at;  // only for a target from `player.json`
  std::optional<state::PlayerInfo> info;            // read when there is no own child running
  if (own_child_running) {
    alive = true;
    target = Target{true, state.child->process_id(), {}};
  } else {
    info = read_player_info();
    const std::string image_name = info ? info->image_name : std::string();
    std::optional<std::uint32_t> recorded_pid_not_running;
    // `player.json`'s pid is tried first. The liveness pid is tried next unless it is that same
    // pid, already found not running. The image name is empty without `player.json`.
    if (info && info->pid) {
      if (actions.process_alive(image_name, *info->pid)) {
        alive = true;
        target = Target{false, *info->pid, image_name};
        adopted_started_at = info->started_at;
      } else {
        recorded_pid_not_running = info->pid;
      }
    }
    if (!alive && liveness && liveness->pid != recorded_pid_not_running &&
        actions.process_alive(image_name, liveness->pid)) {
      alive = true;
      target = Target{false, liveness->pid, image_name};
    }
  }
  // A heartbeat stamped in the future has age 0 and counts as fresh.
  const bool fresh = liveness && age_ms(head.now_ms, liveness->ts) < settings.hang_timeout_ms;

  // 6. Update sentinel.
  SentinelState sentinel = SentinelState::none;
  std::uint64_t sentinel_started_at = 0;
  // With the defaults 120,000 and 360,000 ms, an age of 200,000 is overdue. It counts as launched
  // only if this supervisor launched for the same `started_at`.
  if (Result<std::filesystem::path> path = state::updating_sentinel_path(); path.ok()) {
    if (std::optional<state::UpdatingSentinel> record =
            state::read_updating_sentinel(path.value())) {
      sentinel_started_at = record->started_at_ms;
      const std::uint64_t age = age_ms(head.now_ms, record->started_at_ms);
      if (age < settings.update_grace_ms) {
        sentinel = SentinelState::hands_off;
      } else if (age < settings.update_hang_cap_ms) {
        sentinel = state.verify_launched && state.verify_started_at_ms == sentinel_started_at
                       ? SentinelState::overdue_launched
                       : SentinelState::overdue_not_launched;
      }
    }
  }

  // 7. Decision.
  const platform::Instant grace_from = state.last_launch ? *state.last_launch : state.started;
  // The grace counts from the last launch, or from start when there was none; a clock jump also
  // grants it.
  const bool grace =
      clock_jumped || elapsed_ms(grace_from, head.instant) < settings.startup_grace_ms;
  // An adopted start stamped in the future does not count.
  const bool recently_started_by_someone_else =
      adopted_started_at && *adopted_started_at <= head.now_ms &&
      age_ms(head.now_ms, *adopted_started_at) < settings.startup_grace_ms;
  const bool ok = grace || fresh || recently_started_by_someone_else;
  const Verdict verdict = decide_verdict(sentinel, alive, ok);

  std::uint64_t pause = settings.check_interval;
  switch (verdict) {
    case Verdict::healthy:  // 8.
      // The restart count resets only when an alive player gives a fresh heartbeat.
      if (fresh && alive)
        state.rapid_restarts = 0;
      break;
    case Verdict::hung:  // 9.
      watchdog_log("player hung (process alive, liveness stale) - killing");
      state::record_crash("player hung - ended and started again");
      actions.end_player(state, target);
      // The launch's pause replaces the check interval.
      pause = actions.launch_player(state, settings).pause_seconds;
      break;
    case Verdict::gone:  // 10.
      // No launch while a page-watch successor is still coming up.
      if (successor_coming_up(state, settings, head.now_ms, info))
        break;
      pause = actions.launch_player(state, settings).pause_seconds;
      break;
    case Verdict::gone_after_update_grace: {
      LaunchOutcome outcome = actions.launch_player(state, settings);
      pause = outcome.pause_seconds;
      // Only a found executable marks the sentinel as launched for. Without one, the next tick
      // tries again.
      if (outcome.executable_found) {
        watchdog_log("verify-pending: launched player after update grace");
        state.verify_launched = true;
        state.verify_started_at_ms = sentinel_started_at;
      }
      break;
    }
  }

  // 11. End of tick.
  state.closed_announced = false;
  // `closed_announced` has just been cleared, so a later stand-down logs again.
  end_tick(state, head);
  return pause;
}

}  // namespace zq::bin
