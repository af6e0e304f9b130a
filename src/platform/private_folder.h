// A fresh folder that only this user can enter, made under a given folder for files that no one
// else may swap or read before this program uses them (the installer's own copy). Any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace zq::platform {

// A new folder `parent`/`prefix` + a random suffix, created by this call (never one that was
// there before) and open to its owner alone; fails with the system's text.
Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                    std::string_view prefix);

}  // namespace zq::platform
