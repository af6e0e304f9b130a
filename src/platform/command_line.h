// The process's command-line arguments exactly as the operating system passed them (bytes, not
// necessarily valid Unicode), the program's own path first. Read by the player's start-up and by
// the shell's restart; any thread may call it.
#pragma once

#include <string>
#include <vector>

namespace zq::platform {

std::vector<std::string> command_line_arguments();

}  // namespace zq::platform
