// The single way a state file is written: whole, through a temporary sibling that is flushed
// and then renamed over the target, so a reader or a power cut sees the old or the new content.
// Any thread of either program; the only state is the process-wide write counter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace zq::state {

// The temporary sibling for one write: "." + the target's file name (or "state") + ".tmp." +
// the process id + "." + the write number.
std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint32_t process_id,
                                     std::uint64_t write_number);

// Writes `bytes` as the complete new content of `target`; on failure the target keeps its old
// content (or stays absent) and the temporary file is gone.
Status write_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace zq::state
