// Small file helpers of the desktop stand-ins: a file of the stand-in state folder read, replaced
// whole, appended to, and a lock shared by the processes of the desktop. Platform units only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zq::platform {

// The file's path in the stand-in state folder (created); nothing when it cannot be made.
std::optional<std::filesystem::path> standin_file(std::string_view name);
std::optional<std::string> read_standin_file(std::string_view name);
bool replace_standin_file(std::string_view name, std::string_view bytes);
bool append_standin_file(std::string_view name, std::string_view line);

}  // namespace zq::platform
