// The places where the start-up and setup steps of units still to come will be called. Each is
// called exactly where its step belongs and does nothing yet; none pretends to do the step's
// work. Called on the thread of the step (main or event-loop thread).
#pragma once

#include <cstdint>
#include <memory>

#include "shell/app.h"
#include "shell/http_client.h"
#include "shell/webview.h"
#include "updater/update_guards.h"

namespace zq::lib::waiting {

// The `--restore-desktop` switch: set_taskbar_visible(true).
inline void restore_desktop_switch() {}

// Setup step 15: run_channel as a task on the asynchronous runtime.
inline void spawn_channel(shell::App&, std::shared_ptr<shell::HttpClient>) {}

}  // namespace zq::lib::waiting
