// The supervisor's scheduled task: removing the operator's close flag, finding the supervisor
// beside the player, and registering and starting the task with `schtasks`. Called by the
// player's `--register-supervision` switch (main thread), its setup (event-loop thread) and the
// recovery-permission command (asynchronous runtime); overlapping calls share nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zq::lib {

inline constexpr std::string_view watchdog_task_name = "ZandrelQuovePlayerWatchdog";

// Deletes `closed.json`; silent.
void clear_closed_flag();

// The supervisor program beside the running player, when something exists there.
std::optional<std::filesystem::path> find_watchdog_exe();
// The same beside any program.
std::optional<std::filesystem::path> find_watchdog_exe_beside(const std::filesystem::path& program);

// "&", "<", ">", the double quote and the apostrophe as XML entities.
std::string xml_escape(std::string_view text);

// The task definition document (UTF-8) for the task user and the supervisor's path, both
// escaped here.
std::string watchdog_task_document(std::string_view task_user, std::string_view watchdog_path);

// The document as the definition file holds it: the UTF-16 byte-order mark, then UTF-16LE.
std::string utf16le_with_bom(std::string_view utf8_text);

// Writes the definition file (a name of its own per call, in the temporary folder), registers
// the task with "schtasks /Create", starts it with "schtasks /Run", removes the file. Blocks
// until both runs have ended; never fails towards the caller.
void register_watchdog_task(const std::filesystem::path& watchdog_exe);

}  // namespace zq::lib
