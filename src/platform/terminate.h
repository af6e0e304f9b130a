// Ends the current process at once with an exit code: no clean-up, no unwinding, no waiting for
// other threads. Used by the page watch when it hands the player over to the supervisor, and by
// the operator's close after its grace period. Any thread.
#pragma once

#include <cstdint>

namespace zq::platform {

[[noreturn]] void terminate_current_process(std::uint32_t exit_code);

}  // namespace zq::platform
