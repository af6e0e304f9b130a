// The single-instance rule over `watchdog.lock`, consulted once by `run_watchdog` at start on
// the supervisor's only thread: either this supervisor claims the lock and holds it for the rest
// of its life, or another live one holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/file_lock.h"

namespace zq::bin {

// How long a supervisor that finds the lock taken waits for its holder to write its process id
// (the holder writes it right after taking the lock).
inline constexpr std::chrono::seconds holder_id_wait{2};

struct InstanceCheck {
  // The process id of another live supervisor: this one must end. 0 when the holder of the lock
  // has not named itself within `holder_id_wait`.
  std::optional<std::uint32_t> other;
  // Held from the claim until the process ends; not held when there is no data directory to
  // keep a lock in, or the file cannot be locked (the claim then rests on the process id alone).
  platform::FileLock lock;
};

InstanceCheck check_single_instance();

}  // namespace zq::bin
