// The page-command dispatcher: the command table (names, arguments, where each body runs) and
// the bodies that live here. Called by the shell's bridge on the event-loop thread after the
// permission check; task bodies run on the asynchronous runtime.
#pragma once

#include <optional>
#include <string_view>

#include "shell/command.h"

namespace zq::lib {

enum class CommandRuns { at_once, task };

// Where the command's body runs; nothing for a name that is not a page command.
std::optional<CommandRuns> page_command_runs(std::string_view command);

// Declines (false, no answer) a name that is not a page command, so the bridge answers
// "Command {} not found"; answers, or starts the task that answers, every page command.
bool dispatch_command(shell::CommandCall& call);

}  // namespace zq::lib
