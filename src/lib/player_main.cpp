/*
 * Runs one of the two maintenance switches and returns, or else runs the player shell until the
 * process ends. For the shell run it builds the application context on a thread of its own with a
 * large stack and joins that thread. It then builds the shell from that context and runs the event
 * loop. Finally it leaves through std::_Exit with the loop's exit code. The context lives in a
 * function-local static, so the pointers the shell config takes into it stay valid for the whole
 * run.
 */
#include "lib/player_main.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "kiosk/lock_down.h"
#include "lib/app_context.h"
#include "lib/dispatcher.h"
#include "lib/setup.h"
#include "lib/supervision_task.h"
#include "lib/switches.h"
#include "page/main_window.h"
#include "platform/command_line.h"
#include "platform/thread.h"
#include "shell/application.h"
#include "state/paths.h"

namespace zq::lib {
namespace {

// 8 * 1024 * 1024 = 8,388,608 bytes, the stack size of the thread that builds the context.
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// Used where the shell cannot run at all: the message goes to standard error and the process
// aborts without unwinding.
[[noreturn]] void fail(const std::string& message) {
  std::cerr << message << std::endl;
  std::abort();
}

}  // namespace

shell::ShellConfig shell_config(const AppContext& context) {
  shell::ShellConfig config;
  config.product_name = context.config.product_name;
  config.version = format_semantic_version(context.package.version);
  config.identifier = context.config.identifier;
  config.web_data_folder = state::local_data_dir();
  config.plugins = context.config.plugins;
  config.acl = &context.acl;
  config.default_window_icon = context.default_window_icon;
  const shell::EmbeddedTable* table = context.embedded_files;
  // The lambda captures the table pointer by value, not the context; a null table makes every
  // lookup give nothing.
  config.embedded_file = [table](std::string_view path) -> std::optional<std::string> {
    if (!table)
      return std::nullopt;
    return shell::embedded_file(*table, path);
  };
  return config;
}

int player_main() {
  run_player_shell();
  return 0;
}

void run_player_shell() {
  std::vector<std::string> arguments = platform::command_line_arguments();
  // Drops the program's own path, since match_switch expects only the arguments after it.
  if (!arguments.empty())
    arguments.erase(arguments.begin());
  switch (match_switch(arguments)) {
    case Switch::register_supervision:
      // Whatever fails here is left unsaid: the switch always ends with 0.
      clear_closed_flag();
      // The task is registered only when the supervisor executable lies beside this program;
      // otherwise the switch only clears the flag.
      if (auto watchdog = find_watchdog_exe())
        register_watchdog_task(*watchdog);
      return;
    case Switch::restore_desktop:
      kiosk::set_taskbar_visible(true);
      return;
    case Switch::none:
      break;
  }

  shell::ApplicationBuilder builder;
  builder.single_instance(on_second_instance)
      .process_control()
      .start_at_logon()
      .command_handler(dispatch_command)
      .setup(setup_player);

  // The context outlives the application, which keeps pointers into it.
  static std::optional<AppContext> context;
  // The thread is joined before shell_config dereferences the context, so the emplace has finished
  // by then.
  auto thread = platform::start_thread_with_stack(context_stack_bytes,
                                                  [] { context.emplace(build_app_context()); });
  if (!thread)
    fail("unable to create thread with 8MiB stack: " + thread.error());
  thread.value().join();

  auto app = builder.build(shell_config(*context));
  if (!app)
    fail("error while running ZandrelQuove Player shell: " + app.error());
  auto exit_code = app.value()->run();
  if (!exit_code)
    fail("error while running ZandrelQuove Player shell: " + exit_code.error());
  // std::_Exit skips stream flushing, atexit handlers and static destructors, so buffered output
  // is flushed by hand first; the static context is never destroyed.
  std::fflush(nullptr);
  std::_Exit(exit_code.value());
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) {
  focus_existing_window(app);
}

void focus_existing_window(shell::App& app) {
  auto window = page::main_window(app);
  // Without a main window there is nothing to focus and the second start changes nothing.
  if (!window)
    return;
  (void)window->app->focus_window(std::string(page::main_window_label));
}

}  // namespace zq::lib
