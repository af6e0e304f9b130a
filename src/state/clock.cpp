/*
 * Converts the platform's 100 ns time since 1601 into Unix milliseconds, and clamps any earlier
 * time to 0.
 */
#include "state/clock.h"

#include "platform/clock.h"

namespace zq::state {
namespace {

// 1970-01-01 00:00:00 UTC in 100 ns units since 1601.
constexpr std::int64_t unix_epoch_100ns = 116'444'736'000'000'000;
constexpr std::int64_t units_per_ms = 10'000;

}  // namespace

std::uint64_t ms_from_system_time(std::int64_t system_time_100ns) {
  if (system_time_100ns < unix_epoch_100ns)
    return 0;
  // Example: unix_epoch_100ns + 25'000 gives 2 ms, because the division truncates.
  return static_cast<std::uint64_t>((system_time_100ns - unix_epoch_100ns) / units_per_ms);
}

std::uint64_t now_ms() {
  return ms_from_system_time(platform::system_time_100ns());
}

}  // namespace zq::state
