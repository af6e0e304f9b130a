// The name of the calling thread, as debuggers and process listings show it (the kiosk threads
// are named). Any thread, for itself.
#pragma once

#include <string>

namespace zq::platform {

// Names longer than the system keeps are cut; a failure is not reported.
void name_current_thread(const std::string& name);

}  // namespace zq::platform
