/*
 * Routes page commands by name through one table. Each entry says whether the command runs at once
 * on the calling thread or as a spawned task, lists its page arguments and points to a body.
 * dispatch_command finds the entry, reads the arguments in table order and rejects the call on the
 * first one that fails. Otherwise it runs the body, which answers through the call's responder.
 * Task commands move the call into the task first, and unknown names return false.
 */
#include "lib/dispatcher.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "capture/screen_capture.h"
#include "channel/credentials.h"
#include "device/device_facts.h"
#include "device/device_id.h"
#include "kiosk/operator_close.h"
#include "lib/supervision_task.h"
#include "page/heartbeat.h"
#include "shell/app.h"
#include "shell/arguments.h"
#include "state/health.h"
#include "state/log_tail.h"
#include "updater/post_update.h"
#include "updater/update_guards.h"
#include "updater/update_run.h"

namespace zq::lib {
namespace {

using shell::ArgumentKind;

// One argument of a command: its page key, the kind it is read as, and whether leaving it out
// fails the call.
struct ArgumentSpec {
  std::string_view key;
  ArgumentKind kind;
  bool required;
};

// The page arguments of one call, by key; an optional one left out or null is absent.
using Arguments = std::map<std::string_view, std::optional<shell::ArgumentValue>>;
using Body = void (*)(shell::CommandCall& call, const Arguments& arguments);

struct PageCommand {
  std::string_view name;
  CommandRuns runs;
  std::vector<ArgumentSpec> arguments;
  Body body;
};

std::shared_ptr<updater::UpdateGuards> managed_guards(shell::CommandCall& call) {
  // Setup puts the guards under management before the window exists, so before any call.
  auto guards = call.app->managed_state().get<updater::UpdateGuards>();
  // A missing entry ends the process instead of answering the page.
  if (!guards)
    std::abort();
  return guards;
}

void report_alive(shell::CommandCall& call, const Arguments&) {
  // The answer is null whether or not the flag was already set.
  managed_guards(call)->alive->exchange(true, std::memory_order_seq_cst);
  call.responder.resolve(nullptr);
}

void report_liveness(shell::CommandCall& call, const Arguments& arguments) {
  page::LivenessReport report;
  // at cannot throw here: read_arguments stores an entry for every argument in the table, present
  // or not.
  if (const auto& item_id = arguments.at("itemId"))
    report.item_id = item_id->text;
  if (const auto& plays = arguments.at("plays"))
    report.plays = plays->whole;
  const auto& multi_item = arguments.at("multiItem");
  // An absent multiItem counts as false.
  report.multi_item = multi_item && multi_item->boolean;
  if (const auto& item_ms = arguments.at("itemMs"))
    report.item_ms = item_ms->number;
  page::report_liveness(*call.app, report);
  call.responder.resolve(nullptr);
}

void shell_version(shell::CommandCall& call, const Arguments&) {
  call.responder.resolve(call.app->package_version());
}

void health(shell::CommandCall& call, const Arguments&) {
  call.responder.resolve(nlohmann::ordered_json::parse(state::health_json()));
}

void read_log(shell::CommandCall& call, const Arguments&) {
  call.responder.resolve(nlohmann::ordered_json::parse(state::read_log_json()));
}

void close_app(shell::CommandCall& call, const Arguments&) {
  kiosk::close_app_command(call);
}

void get_device_id(shell::CommandCall& call, const Arguments&) {
  auto device_id = device::get_device_id();
  if (!device_id)
    return call.responder.reject(device_id.error());
  // Three outcomes: a read error rejects, a stored id resolves to its text, and no stored id
  // resolves to null.
  if (device_id.value())
    return call.responder.resolve(*device_id.value());
  call.responder.resolve(nullptr);
}

void set_device_id(shell::CommandCall& call, const Arguments& arguments) {
  // A required argument holds a value once read_arguments has succeeded, so it is used without a
  // check.
  Status stored = device::set_device_id(arguments.at("id")->text);
  if (!stored)
    return call.responder.reject(stored.error());
  call.responder.resolve(nullptr);
}

// What `deactivate` forgets of the dashboard pairing.
device::DashboardCredentials dashboard_credentials() {
  return {channel::clear_cached_credentials, channel::channel_file_path};
}

void deactivate(shell::CommandCall& call, const Arguments&) {
  Failure failure = device::deactivate_device(*call.app, dashboard_credentials(),
                                              [&call] { call.responder.resolve(nullptr); });
  call.responder.reject(failure.text);
}

void free_disk(shell::CommandCall& call, const Arguments&) {
  call.responder.resolve(device::free_disk_bytes());
}

void device_info(shell::CommandCall& call, const Arguments&) {
  device::DeviceInfo info = device::device_info(call.app->package_version(), watchdog_task_name);
  call.responder.resolve(device::device_info_json(info));
}

void request_recovery_permission(shell::CommandCall& call, const Arguments&) {
  // The task's action looks for the watchdog program and registers the task only when it is found.
  device::RecoveryTask task{std::string(watchdog_task_name), [] {
                              if (auto watchdog = find_watchdog_exe())
                                register_watchdog_task(*watchdog);
                            }};
  call.responder.resolve(device::request_recovery_permission(task));
}

void capture_screen(shell::CommandCall& call, const Arguments& arguments) {
  // Read as whole_u8, so the value fits the 8-bit cast.
  auto quality = static_cast<std::uint8_t>(arguments.at("quality")->whole);
  auto reply = capture::capture_screen_task(*call.app, quality);
  if (!reply)
    return call.responder.reject(reply.error());
  call.responder.resolve(capture::capture_reply_json(reply.value()));
}

void get_update_state(shell::CommandCall& call, const Arguments&) {
  call.responder.resolve(updater::get_update_state(*call.app));
}

void report_healthy(shell::CommandCall& call, const Arguments&) {
  updater::report_healthy(*call.app, *managed_guards(call));
  call.responder.resolve(nullptr);
}

void check_update(shell::CommandCall& call, const Arguments&) {
  auto reply = updater::check_update_task(*call.app);
  if (!reply)
    return call.responder.reject(reply.error());
  call.responder.resolve(std::move(reply).value());
}

void run_update(shell::CommandCall& call, const Arguments&) {
  auto status = updater::run_self_update(*call.app, *managed_guards(call));
  if (!status)
    return call.responder.reject(status.error());
  call.responder.resolve(updater::update_status_json(status.value()));
}

void set_channel(shell::CommandCall& call, const Arguments& arguments) {
  Status stored = channel::set_channel(arguments.at("apiUrl")->text, arguments.at("token")->text);
  if (!stored)
    return call.responder.reject(stored.error());
  call.responder.resolve(nullptr);
}

// The eighteen page commands with their page arguments in the order they are read.
const std::vector<PageCommand>& page_commands() {
  // Built on first use and kept for the program's life; lookups scan it in order, so the first
  // entry with a name wins.
  static const std::vector<PageCommand> commands = {
      {"report_alive", CommandRuns::at_once, {}, report_alive},
      {"report_liveness",
       CommandRuns::at_once,
       {{"itemId", ArgumentKind::text, false},
        {"plays", ArgumentKind::whole_u64, false},
        {"multiItem", ArgumentKind::boolean, false},
        {"itemMs", ArgumentKind::number, false}},
       report_liveness},
      {"shell_version", CommandRuns::at_once, {}, shell_version},
      {"get_device_id", CommandRuns::at_once, {}, get_device_id},
      {"set_device_id", CommandRuns::at_once, {{"id", ArgumentKind::text, true}}, set_device_id},
      {"deactivate", CommandRuns::at_once, {}, deactivate},
      {"health", CommandRuns::task, {}, health},
      {"read_log", CommandRuns::task, {}, read_log},
      {"free_disk", CommandRuns::task, {}, free_disk},
      {"device_info", CommandRuns::task, {}, device_info},
      {"request_recovery_permission", CommandRuns::task, {}, request_recovery_permission},
      {"capture_screen",
       CommandRuns::task,
       {{"quality", ArgumentKind::whole_u8, true}},
       capture_screen},
      {"get_update_state", CommandRuns::at_once, {}, get_update_state},
      {"report_healthy", CommandRuns::at_once, {}, report_healthy},
      {"check_update", CommandRuns::task, {}, check_update},
      {"run_update", CommandRuns::task, {}, run_update},
      {"set_channel",
       CommandRuns::at_once,
       {{"apiUrl", ArgumentKind::text, true}, {"token", ArgumentKind::text, true}},
       set_channel},
      {"close_app", CommandRuns::at_once, {}, close_app},
  };
  return commands;
}

const PageCommand* find_command(std::string_view name) {
  for (const PageCommand& command : page_commands()) {
    if (command.name == name)
      return &command;
  }
  return nullptr;
}

// Reads the arguments in table order; the first that cannot be read answers the call.
std::optional<Arguments> read_arguments(const PageCommand& command, shell::CommandCall& call) {
  Arguments arguments;
  for (const ArgumentSpec& spec : command.arguments) {
    if (spec.required) {
      auto value = shell::read_required_argument(call, spec.key, spec.kind);
      if (!value) {
        call.responder.reject(value.error());
        return std::nullopt;
      }
      // A value that was read replaces whatever entry the key had.
      arguments[spec.key] = std::move(value).value();
    } else {
      auto value = shell::read_optional_argument(call, spec.key, spec.kind);
      if (!value) {
        call.responder.reject(value.error());
        return std::nullopt;
      }
      // An optional argument that is left out is stored as an empty entry, so bodies can look up
      // every key.
      arguments[spec.key] = std::move(value).value();
    }
  }
  return arguments;
}

void run_with_arguments(const PageCommand& command, shell::CommandCall& call) {
  auto arguments = read_arguments(command, call);
  if (arguments)
    command.body(call, *arguments);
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
  if (!command)
    return false;
  // Runs on the calling thread before dispatch returns.
  if (command->runs == CommandRuns::at_once) {
    run_with_arguments(*command, call);
    return true;
  }
  // The task owns the call; the bridge's handle on it is given up, nothing waits for the task.
  auto moved = std::make_shared<shell::CommandCall>(std::move(call));
  shell::App* app = moved->app;
  Status spawned = app->spawn_task([moved, command] { run_with_arguments(*command, *moved); });
  // When the task cannot start, the call is still answered, with the spawn error.
  if (!spawned)
    moved->responder.reject(spawned.error());
  return true;
}

}  // namespace zq::lib
