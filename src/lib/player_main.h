// The player program's entry: the two switches, the assembly of the application, the context
// thread and the event loop. Runs on the process's main thread.
#pragma once

#include <string>
#include <vector>

#include "lib/app_context.h"
#include "shell/app.h"
#include "shell/application.h"

namespace zq::lib {

// The program's main function; gives the exit code of a switch run (0).
int player_main();

// Returns only after a switch; otherwise the process ends inside (the loop's exit code).
void run_player_shell();

// What the shell takes from the application context; the context must outlive the shell.
shell::ShellConfig shell_config(const AppContext& context);

// The single-instance callback of a later start: only gives `main` the focus.
void on_second_instance(shell::App& app, std::vector<std::string> arguments,
                        std::string working_directory);
void focus_existing_window(shell::App& app);

}  // namespace zq::lib
