// A scheduled task as Linux runs one: a systemd user service that starts the task's program and a
// timer that fires the task's triggers (the logon trigger at the user manager's start, a
// repetition every interval), written into the user's own unit folder and handed to the user
// manager with `systemctl --user`. Used by the stand-in `schtasks` (its main thread) wherever a
// user manager answers; the task store stays the record of the task's document either way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/tools.h"

namespace zq::platform::tools {

// What the units are made of, read from the task's document.
struct UnitTask {
  std::string description;
  std::string command;
  bool at_logon = false;                       // an enabled logon trigger
  std::optional<std::uint64_t> every_seconds;  // an enabled trigger's repetition interval
};

struct UserUnits {
  std::string service;
  std::string timer;  // empty when the task has no trigger: it then runs only when asked to
};

// The variables of the registering session that the task's program needs to reach the same
// display and the same data folders when the user manager starts it: name and value of each one
// set in this process.
using UnitEnvironment = std::vector<std::pair<std::string, std::string>>;
UnitEnvironment session_environment();

// The seconds of an ISO 8601 duration of the form Task Scheduler uses ("PT1M", "P1DT2H",
// "PT30S"); nothing for any other text or a zero duration.
std::optional<std::uint64_t> duration_seconds(std::string_view text);

// The name of the task's units (without ".service" or ".timer"): the task name itself when it is
// made only of letters, digits, "_", "." and "-"; nothing otherwise (such a task is kept in the
// task store alone).
std::optional<std::string> unit_stem(std::string_view task_name);

// Nothing for a program that systemd cannot start by its path (one holding a quotation mark, an
// apostrophe, a backslash or a control character): such a task is kept in the task store alone.
std::optional<UserUnits> make_user_units(const UnitTask& task, std::string_view stem,
                                         const UnitEnvironment& environment);

// $XDG_CONFIG_HOME/systemd/user (else $HOME/.config/systemd/user): the folder of the user's own
// units; nothing when no configuration folder resolves.
std::optional<std::filesystem::path> user_unit_folder();

// Whether a user manager answers `systemctl --user` and reads its units from `folder` too (a
// manager of another home would never see what is written there).
bool user_manager_serves(const std::filesystem::path& folder);

// Runs `systemctl --user` with the arguments and waits for it; its output, or why it could not
// run.
Result<ToolOutput> run_systemctl(const std::vector<std::string>& arguments);

}  // namespace zq::platform::tools
