// Small file helpers of the stand-ins: a file of the stand-in state folder read or replaced
// whole, and the whole-file replace beneath them that the stand-in tools share.
// Platform units and the stand-in tools only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zq::platform {

// The file's path in the stand-in state folder; nothing when no state folder resolves. Only a
// replace creates missing folders, so the polled reads touch nothing.
std::optional<std::filesystem::path> standin_file(std::string_view name);
std::optional<std::string> read_standin_file(std::string_view name);
bool replace_standin_file(std::string_view name, std::string_view bytes);

// Whether the bytes are made durable before the rename: for files that must survive a power cut.
enum class Flush { none, to_disk };

// Replaces the file's bytes whole through a temporary sibling and a rename, so readers in other
// processes see the old file or the new one, never half of either. The folder must exist.
Status replace_whole_file(const std::filesystem::path& file, std::string_view bytes, Flush flush);

}  // namespace zq::platform
