#include "platform/standard_handles.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace zq::platform {

void prepare_standard_handles() {
  // A closed descriptor 0, 1 or 2 would be handed to the next file this process opens, and a
  // log line meant for the error output would then be written into that file.
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1)
      continue;
    int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      ::dup2(opened, descriptor);
      ::close(opened);
    }
  }
  // A reader that has gone makes the write fail with an error instead of a fatal signal.
  // Children started later get the default back (see start_program).
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace zq::platform
