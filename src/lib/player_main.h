// The player program's entry: the two switches, the assembly of the application, the context
// thread and the event loop. Runs on the process's main thread.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace zq::lib {

// The program's main function; gives the exit code of a switch run (0).
int player_main();

// Returns only after a switch; otherwise the process ends inside (the loop's exit code).
void run_player_shell();

// The single-instance callback of a later start: only gives `main` the focus.
void on_second_instance(shell::App& app, std::vector<std::string> arguments,
                        std::string working_directory);
void focus_existing_window(shell::App& app);

}  // namespace zq::lib
