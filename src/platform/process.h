// Facts about the running process: its id and the path of its executable. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace zq::platform {

std::uint32_t current_process_id();
Result<std::filesystem::path> current_executable_path();

}  // namespace zq::platform
