// The single-instance rule over `watchdog.lock`, consulted once by `run_watchdog` at start on
// the supervisor's only thread: either this supervisor claims the lock, or another live one
// holds it.
#pragma once

#include <cstdint>
#include <optional>

namespace zq::bin {

// The process id of another live supervisor that holds the lock, or nothing once this process
// has claimed it (or when there is no data directory to hold a lock in).
std::optional<std::uint32_t> check_single_instance();

}  // namespace zq::bin
