// The call of the channel into the device facts, which have not joined this build yet: called
// exactly where it belongs, and it reports the free space as unknown. Called on the channel task.
#pragma once

#include <cstdint>

namespace zq::channel::pending {

// Free bytes on the local application-data volume; -1 (unknown) until the device facts join.
inline std::int64_t free_disk_bytes() {
  return -1;
}

}  // namespace zq::channel::pending
