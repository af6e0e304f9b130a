// Free space on the volume that holds a folder, as the signed-in user may use it. Asked by the
// device facts on the asynchronous runtime; any thread, no state.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace zq::platform {

// Bytes available to the calling user (not the total free bytes) on the volume of `folder`;
// fails when the folder cannot be reached, with the operating system's text.
Result<std::uint64_t> free_bytes_for_user(const std::filesystem::path& folder);

}  // namespace zq::platform
