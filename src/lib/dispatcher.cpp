#include "lib/dispatcher.h"

#include <array>
#include <cstdlib>
#include <memory>

#include "page/heartbeat.h"
#include "shell/app.h"
#include "shell/arguments.h"
#include "state/health.h"
#include "state/log_tail.h"
#include "updater/update_guards.h"

namespace zq::lib {
namespace {

using Body = void (*)(shell::CommandCall& call);

struct PageCommand {
  std::string_view name;
  CommandRuns runs;
  Body body;  // nullptr while the command's unit has not joined
};

std::shared_ptr<updater::UpdateGuards> managed_guards(shell::CommandCall& call) {
  // Setup puts the guards under management before the window exists, so before any call.
  auto guards = call.app->managed_state().get<updater::UpdateGuards>();
  if (!guards)
    std::abort();
  return guards;
}

void report_alive(shell::CommandCall& call) {
  managed_guards(call)->alive->exchange(true, std::memory_order_seq_cst);
  call.responder.resolve(nullptr);
}

void report_liveness(shell::CommandCall& call) {
  using shell::ArgumentKind;
  auto item_id = shell::read_optional_argument(call, "itemId", ArgumentKind::text);
  if (!item_id)
    return call.responder.reject(item_id.error());
  auto plays = shell::read_optional_argument(call, "plays", ArgumentKind::whole_u64);
  if (!plays)
    return call.responder.reject(plays.error());
  auto multi_item = shell::read_optional_argument(call, "multiItem", ArgumentKind::boolean);
  if (!multi_item)
    return call.responder.reject(multi_item.error());
  auto item_ms = shell::read_optional_argument(call, "itemMs", ArgumentKind::number);
  if (!item_ms)
    return call.responder.reject(item_ms.error());

  page::LivenessReport report;
  if (item_id.value())
    report.item_id = item_id.value()->text;
  if (plays.value())
    report.plays = plays.value()->whole;
  report.multi_item = multi_item.value() && multi_item.value()->boolean;
  if (item_ms.value())
    report.item_ms = item_ms.value()->number;
  page::report_liveness(*call.app, report);
  call.responder.resolve(nullptr);
}

void shell_version(shell::CommandCall& call) {
  call.responder.resolve(call.app->package_version());
}

void health(shell::CommandCall& call) {
  call.responder.resolve(nlohmann::json::parse(state::health_json()));
}

void read_log(shell::CommandCall& call) {
  call.responder.resolve(nlohmann::json::parse(state::read_log_json()));
}

// The eighteen page commands. The bodies of the others join with their units: report_liveness
// (heartbeat), get_device_id, set_device_id, deactivate (device identity), free_disk,
// device_info, request_recovery_permission (device facts), capture_screen (screen capture),
// get_update_state, report_healthy, check_update, run_update (self-update), set_channel
// (dashboard credentials), close_app (operator close).
constexpr std::array<PageCommand, 18> page_commands = {{
    {"report_alive", CommandRuns::at_once, report_alive},
    {"report_liveness", CommandRuns::at_once, report_liveness},
    {"shell_version", CommandRuns::at_once, shell_version},
    {"get_device_id", CommandRuns::at_once, nullptr},
    {"set_device_id", CommandRuns::at_once, nullptr},
    {"deactivate", CommandRuns::at_once, nullptr},
    {"health", CommandRuns::task, health},
    {"read_log", CommandRuns::task, read_log},
    {"free_disk", CommandRuns::task, nullptr},
    {"device_info", CommandRuns::task, nullptr},
    {"request_recovery_permission", CommandRuns::task, nullptr},
    {"capture_screen", CommandRuns::task, nullptr},
    {"get_update_state", CommandRuns::at_once, nullptr},
    {"report_healthy", CommandRuns::at_once, nullptr},
    {"check_update", CommandRuns::task, nullptr},
    {"run_update", CommandRuns::task, nullptr},
    {"set_channel", CommandRuns::at_once, nullptr},
    {"close_app", CommandRuns::at_once, nullptr},
}};

const PageCommand* find_command(std::string_view name) {
  for (const PageCommand& command : page_commands) {
    if (command.name == name)
      return &command;
  }
  return nullptr;
}

}  // namespace

std::optional<CommandRuns> page_command_runs(std::string_view command) {
  const PageCommand* found = find_command(command);
  if (!found)
    return std::nullopt;
  return found->runs;
}

bool dispatch_command(shell::CommandCall& call) {
  const PageCommand* command = find_command(call.command);
  if (!command || !command->body)
    return false;
  if (command->runs == CommandRuns::at_once) {
    command->body(call);
    return true;
  }
  // The task owns the call; the bridge's handle on it is given up, nothing waits for the task.
  auto moved = std::make_shared<shell::CommandCall>(std::move(call));
  Body body = command->body;
  shell::App* app = moved->app;
  Status spawned = app->spawn_task([moved, body] { body(*moved); });
  if (!spawned)
    moved->responder.reject(spawned.error());
  return true;
}

}  // namespace zq::lib
