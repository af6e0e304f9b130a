// Process control: starting this program again with the arguments it was started with (the
// restart). Any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace zq::shell {

// Starts the running executable again with `arguments` (the program's path first) and the
// same environment and working directory; does not wait for it.
Status start_program_again(const std::vector<std::string>& arguments);

}  // namespace zq::shell
