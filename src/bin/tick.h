// One supervision tick: read the player's records, look at its process, decide (healthy, hung,
// gone, or stand back for the operator's close or an update) and act. Run by `run_watchdog` on
// the supervisor's only thread; the actions on the world come through `SupervisorActions` so
// that tests can drive a tick with a fake clock and fake processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bin/player_control.h"
#include "bin/settings.h"
#include "bin/supervisor_state.h"

namespace zq::bin {

// What a tick does outside its files and its own child.
struct SupervisorActions {
  virtual ~SupervisorActions() = default;
  virtual std::optional<std::int64_t> session_logon_time() = 0;
  virtual void show_taskbars() = 0;
  virtual bool process_alive(std::string_view image_name, std::uint32_t pid) = 0;
  virtual void end_player(SupervisorState& state, const Target& target) = 0;
  virtual LaunchOutcome launch_player(SupervisorState& state, const WatchdogSettings& settings) = 0;
};

// The real processes, tools and desktop.
SupervisorActions& real_supervisor_actions();

enum class SentinelState { none, hands_off, overdue_launched, overdue_not_launched };
enum class Verdict { healthy, hung, gone, gone_after_update_grace };

// The verdict table.
Verdict decide_verdict(SentinelState sentinel, bool alive, bool ok);

// "player exited (code N)", or with "0x" and eight hexadecimal digits for a negative code.
std::string player_exit_message(std::int32_t exit_code);

// A close flag this old, without logon data, belongs to an earlier logon.
inline constexpr std::uint64_t closed_flag_expiry_ms = 43'200'000;
// An own child still running this long after the operator's close is ended.
inline constexpr std::uint64_t closed_player_exit_ms = 15'000;
// A wall clock that moved this much further than the monotonic clock has jumped.
inline constexpr std::uint64_t clock_jump_ms = 10'000;

// Whether a player that the page watch restarted is still coming up: its predecessor stamped
// the restart less than the start-up grace ago, ended without a failure, and no player has
// recorded a start since. Neither shows as running meanwhile, and a launch would only meet the
// successor and end.
bool successor_coming_up(const SupervisorState& state, const WatchdogSettings& settings,
                         std::uint64_t now_ms, const std::optional<state::PlayerInfo>& info);

// Runs one tick and gives the pause in seconds before the next.
std::uint64_t supervision_tick(SupervisorState& state, const WatchdogSettings& settings,
                               SupervisorActions& actions);

}  // namespace zq::bin
