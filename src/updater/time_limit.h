// The time limit of each network step of an update (the check, the manifest, its signature, the
// download): a deadline on the system's monotonic clock (which tests replace) that the HTTP
// client holds the step's transfers to, cancelling them when it passes. Any thread.
#pragma once

#include <chrono>

#include "platform/clock.h"

namespace zq::updater {

inline constexpr std::chrono::seconds update_time_limit{900};

// The deadline of a step that starts now.
inline platform::Instant update_deadline() {
  return platform::monotonic_now() + update_time_limit;
}

// Whether a step that failed did so because its limit passed first: its transfers end there.
inline bool limit_passed(platform::Instant deadline) {
  return platform::monotonic_now() >= deadline;
}

}  // namespace zq::updater
