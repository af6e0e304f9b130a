// The operator's close: the close flag recorded first, then the desktop given back (taskbars,
// screen saver as the user had it) and the process ended with 0, at the latest 5 s later. Called
// from `kiosk-escape` and, for the page command `close_app`, on the event-loop thread.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "shell/app.h"
#include "shell/command.h"

namespace zq::kiosk {

Status close_by_operator(shell::App& app);

// Body of the forced-exit thread: 5 s, then the process ends with 0 at once.
void exit_after_grace();

// The page command: null on success, else the close's error text.
void close_app_command(shell::CommandCall& call);

}  // namespace zq::kiosk
