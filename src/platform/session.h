// The logon session of the running process, as far as the system asks of it: when the user's
// session began. Read by the supervisor's tick and by the operator's close. Any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace zq::platform {

// The session's logon time in 100-nanosecond units since 1601, or nothing when there is no
// session or its start cannot be read. Two processes of one session get the same value.
std::optional<std::int64_t> session_logon_time();

}  // namespace zq::platform
