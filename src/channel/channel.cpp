#include "channel/channel.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "channel/credentials.h"
#include "channel/report.h"
#include "channel/silence.h"
#include "page/heartbeat.h"
#include "page/main_window.h"
#include "platform/clock.h"
#include "state/clock.h"
#include "state/log_file.h"
#include "state/text.h"
#include "updater/update_guards.h"
#include "updater/update_run.h"

namespace zq::channel {
namespace {

// A dashboard's answer may hold up to its whole size cap of commands, or one command of that
// size: a line names only the first few, each cut short, and counts the rest, so that one answer
// can never push the earlier lines out of the log.
constexpr std::size_t commands_named_in_a_line = 10;
constexpr std::size_t command_code_points_in_a_line = 100;

std::string named_in_a_line(const std::vector<const std::string*>& commands) {
  std::string text;
  const std::size_t named = std::min(commands.size(), commands_named_in_a_line);
  for (std::size_t index = 0; index < named; ++index) {
    if (index > 0)
      text += ',';
    // The answer's parser took only valid UTF-8.
    const std::string_view command =
        state::first_code_points(*commands[index], command_code_points_in_a_line);
    text += command;
    if (command.size() < commands[index]->size())
      text += "...";
  }
  if (commands.size() > named)
    text += " and " + std::to_string(commands.size() - named) + " more";
  return text;
}

bool is_known(const std::string& command) {
  return command == "restart" || command == "reload" || command == "applyUpdate";
}

}  // namespace

void update_check_from_shell(shell::App& app, std::string_view reason) {
  state::kiosk_log("checking for an update from the shell (" + std::string(reason) + ")");
  // Setup manages the guards before it starts the channel.
  auto guards = app.managed_state().get<updater::UpdateGuards>();
  if (!guards)
    std::abort();
  auto status = updater::run_self_update(app, *guards);
  if (status) {
    state::kiosk_log("shell update check: " + updater::update_status_text(status.value()));
  } else {
    state::kiosk_log("shell update check failed: " + status.error());
  }
}

void carry_out_commands(shell::App& app, const std::vector<std::string>& commands) {
  if (commands.empty())
    return;
  std::vector<const std::string*> all;
  std::vector<const std::string*> unknown;
  for (const std::string& command : commands) {
    all.push_back(&command);
    if (!is_known(command))
      unknown.push_back(&command);
  }
  state::kiosk_log("shell channel: received " + named_in_a_line(all));
  bool unknown_logged = false;
  for (const std::string& command : commands) {
    if (command == "restart") {
      // A request: the loop ends the program after whatever it is doing, and this pass goes on.
      // A loop that no longer takes work is ending the program already.
      (void)app.post_to_event_loop([&app] { app.restart(); });
    } else if (command == "reload") {
      if (auto window = page::main_window(app))
        page::reload_player_page(*window);
    } else if (command == "applyUpdate") {
      update_check_from_shell(app, "requested from the dashboard");
    } else if (!unknown_logged) {
      // One line for every unknown command of the answer, where the first of them stands.
      state::kiosk_log("shell channel: unknown command " + named_in_a_line(unknown));
      unknown_logged = true;
    }
  }
}

void channel_pass(shell::App& app, const shell::HttpClient& client) {
  const bool beating = page_is_beating(page::page_heartbeat_ms.load(), state::now_ms());
  Silence record = load_silence();
  const std::uint64_t now = state::now_ms();
  record.since = next_since(record, beating, now);
  record.seen = now;
  save_silence(record);

  if (auto credentials = load_credentials()) {
    if (auto answer = report_status(app, *credentials, client, record.since, false)) {
      std::vector<std::string> commands = std::move(answer->commands);
      if (answer->wants_log) {
        if (auto second = report_status(app, *credentials, client, record.since, true)) {
          commands.insert(commands.end(), second->commands.begin(), second->commands.end());
        }
      }
      carry_out_commands(app, commands);
    }
  }

  const std::uint64_t check_now = state::now_ms();
  if (silence_check_due(record, check_now)) {
    record.updated = check_now;
    save_silence(record);
    update_check_from_shell(app, "no player page for half an hour");
  }
}

void run_channel_passes(shell::App& app, const shell::HttpClient& client, std::size_t passes) {
  platform::sleep_for(first_pass_delay);
  for (std::size_t pass = 0; pass < passes; ++pass) {
    channel_pass(app, client);
    platform::sleep_for(pass_pause);
  }
}

void run_channel(shell::App& app, std::shared_ptr<shell::HttpClient> client) {
  for (;;)
    run_channel_passes(app, *client, std::numeric_limits<std::size_t>::max());
}

Status spawn_channel(shell::App& app, std::shared_ptr<shell::HttpClient> client) {
  return app.spawn_task([&app, client = std::move(client)] { run_channel(app, client); });
}

}  // namespace zq::channel
