// The dashboard channel: one endless task on the asynchronous runtime that, five seconds after
// it starts and five minutes after each pass, moves the page-silence record, reports to the
// dashboard, carries out the dashboard's commands and checks for an update after long silence.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/http_client.h"

namespace zq::channel {

inline constexpr std::chrono::seconds first_pass_delay{5};
inline constexpr std::chrono::seconds pass_pause{300};

// The task: never returns.
[[noreturn]] void run_channel(shell::App& app, std::shared_ptr<shell::HttpClient> client);

// The task's first `passes` passes with their waits; `run_channel` is this without an end.
void run_channel_passes(shell::App& app, const shell::HttpClient& client, std::size_t passes);

// One pass of the task.
void channel_pass(shell::App& app, const shell::HttpClient& client);

// Logs and runs the dashboard's commands in order, each to its end before the next.
void carry_out_commands(shell::App& app, const std::vector<std::string>& commands);

// One update run with the managed guards; logs its outcome.
void update_check_from_shell(shell::App& app, std::string_view reason);

// Starts `run_channel` on the application's runtime; the task is not kept.
Status spawn_channel(shell::App& app, std::shared_ptr<shell::HttpClient> client);

}  // namespace zq::channel
