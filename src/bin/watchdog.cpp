#include "bin/watchdog.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "bin/settings.h"
#include "bin/single_instance.h"
#include "bin/tick.h"
#include "bin/watchdog_log.h"
#include "platform/clock.h"
#include "platform/standard_handles.h"

namespace zq::bin {
namespace {

// The clock's durations cannot hold a pause of centuries; no real setting comes near this.
constexpr std::uint64_t kLongestPauseSeconds = 1'000'000'000;

}  // namespace

void run_watchdog() {
  platform::prepare_standard_handles();
  const WatchdogSettings settings = read_watchdog_settings();
  // Kept for the life of the process, which this function never returns from.
  const InstanceCheck instance = check_single_instance();
  if (instance.other) {
    watchdog_log("another watchdog is live (pid=" + std::to_string(*instance.other) + "); exiting");
    std::exit(0);
  }
  watchdog_log("zandrelquove-watchdog started");
  SupervisorState state = initial_supervisor_state();
  SupervisorActions& actions = real_supervisor_actions();
  for (;;) {
    const std::uint64_t pause = supervision_tick(state, settings, actions);
    platform::sleep_for(std::chrono::seconds(std::min(pause, kLongestPauseSeconds)));
  }
}

}  // namespace zq::bin
