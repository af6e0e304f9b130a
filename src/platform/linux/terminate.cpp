#include "platform/terminate.h"

#include <unistd.h>

namespace zq::platform {

void terminate_current_process(std::uint32_t exit_code) {
  // _exit skips atexit handlers and static destructors, which may wait on threads that are
  // stuck; only the exit status survives, so codes above 255 keep their low byte.
  ::_exit(static_cast<int>(exit_code & 0xff));
}

}  // namespace zq::platform
