#include "platform/thread_name.h"

#include <pthread.h>

namespace zq::platform {

void name_current_thread(const std::string& name) {
  // Linux keeps 15 bytes and the terminating zero.
  (void)::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace zq::platform
