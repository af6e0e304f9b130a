// The JSON files in which the stand-in tools keep the registry, the power settings and the
// scheduled tasks' run records, under the stand-in state folder. A change is made under a lock
// shared by every process of the desktop and lands as one whole-file replace, so readers (tests,
// people, the other tools) never see half a file. Each tool's main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace zq::platform::tools {

// The stand-in state folder, created; nothing when it cannot be resolved or created.
std::optional<std::filesystem::path> state_folder();

// The file's JSON object; an empty object when the file is missing or not a JSON object.
nlohmann::ordered_json read_store(const std::filesystem::path& file);

// Reads the file under the lock, lets `change` edit it and writes it back when `change`
// returns true and the content differs from what was read.
Status update_store(const std::filesystem::path& file,
                    const std::function<bool(nlohmann::ordered_json&)>& change);

// Replaces the file's bytes whole (temporary sibling, then rename), flushed to disk first, as a
// setting written by a tool is relied on after a power cut.
Status replace_whole_file(const std::filesystem::path& file, const std::string& bytes);

}  // namespace zq::platform::tools
