// The millisecond clock that stamps every record and log line of both programs: wall-clock
// milliseconds since 1970, 0 for any moment before. Any thread.
#pragma once

#include <cstdint>

namespace zq::state {

// Milliseconds since 1970 of a Windows time (100 ns units since 1601); 0 before 1970.
std::uint64_t ms_from_system_time(std::int64_t system_time_100ns);

// The current millisecond time.
std::uint64_t now_ms();

}  // namespace zq::state
