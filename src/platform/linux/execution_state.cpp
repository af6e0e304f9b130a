/*
 * Asks to keep the system awake by appending the process id and "continuous system display" to
 * execution-state.txt; failure is ignored.
 */
#include "platform/execution_state.h"

#include <string>

#include "platform/process.h"
#include "platform/standin_files.h"

namespace zq::platform {

void keep_system_and_display_awake() {
  (void)append_standin_file("execution-state.txt",
                            std::to_string(current_process_id()) + " continuous system display");
}

}  // namespace zq::platform
