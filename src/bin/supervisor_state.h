// The supervision loop's memory (`SupervisorState`) and the target of an end, owned by
// `run_watchdog` on the supervisor's only thread and changed by the tick and the launch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/child_process.h"
#include "platform/clock.h"

namespace zq::bin {

struct SupervisorState {
  // The player this supervisor started and has not yet seen end.
  std::optional<platform::ChildProcess> child;
  // Stands in for `last_launch` while there was no launch.
  platform::Instant started;
  std::optional<platform::Instant> last_launch;
  platform::Instant prev_tick_instant;
  std::uint64_t prev_tick_ms = 0;
  // Consecutive launches each within the start-up grace of the one before; saturating.
  std::uint32_t rapid_restarts = 0;
  // The supervisor has launched the player for the overdue sentinel of `verify_started_at_ms`.
  bool verify_launched = false;
  std::uint64_t verify_started_at_ms = 0;
  // The stand-down has been logged (and the taskbars shown) since the last ordinary tick.
  bool closed_announced = false;
  // When the own child was last seen to end with a code other than 0 (ms since 1970): a player
  // that restarts itself ends with 0 once it has started its successor.
  std::optional<std::uint64_t> failed_exit_ms;
};

// The state at start: no child, no launch, the clocks read now.
SupervisorState initial_supervisor_state();

// What `end_player` ends: the own child, or a player someone else started (an adopted player)
// by its process id and image name (empty without a `player.json`).
struct Target {
  bool own_child = false;
  std::uint32_t pid = 0;
  std::string image_name;
};

}  // namespace zq::bin
