// The two calls of the channel into units that have not joined this build yet: the free disk
// space of the device facts and the update run. Each is called exactly where it belongs and
// reports honestly that the unit is missing. Called on the channel task.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"
#include "shell/app.h"
#include "updater/update_guards.h"

namespace zq::channel::pending {

// Free bytes on the local application-data volume; -1 (unknown) until the device facts join.
inline std::int64_t free_disk_bytes() {
  return -1;
}

// The update run with the guards, giving its status as compact JSON; a failure until the
// update run joins.
inline Result<std::string> run_self_update_json(shell::App&, updater::UpdateGuards&) {
  return Failure{"the update run is not part of this build"};
}

}  // namespace zq::channel::pending
