// Our desktop web-view application: the builder with its plugins (single instance, process
// control, start at logon, plugins added at run time), the event loop of the main thread, the
// asynchronous runtime, managed state, the windows, the message boxes and the page-to-shell
// bridge. Built and run
// on the main thread; the App members may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "shell/acl.h"
#include "shell/app.h"
#include "shell/command.h"
#include "shell/event_loop.h"
#include "shell/runtime.h"
#include "shell/single_instance.h"
#include "shell/webkit/message_dialog.h"
#include "shell/webkit/web_window.h"
#include "shell/window.h"

namespace zq::shell {

// What the shell takes from the application context.
struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Where the web engine keeps its data; the engine's own default place when absent.
  std::optional<std::filesystem::path> web_data_folder;
  std::map<std::string, nlohmann::json, std::less<>> plugins;
  const ResolvedCapability* acl = nullptr;  // lives as long as the application
  webkit::EmbeddedLookup embedded_file;
  WindowIcon default_window_icon;  // for every window that sets no icon of its own
};

class Application;

using SecondStartCallback = std::function<void(App& app, std::vector<std::string> arguments,
                                               std::string working_directory)>;
using SetupHook = std::function<Status(Application& app)>;

class ApplicationBuilder {
 public:
  ApplicationBuilder& single_instance(SecondStartCallback on_second_instance);
  ApplicationBuilder& process_control();
  // `arguments` are given to the program when it starts at logon.
  ApplicationBuilder& start_at_logon(std::vector<std::string> arguments = {});
  ApplicationBuilder& command_handler(CommandHandler handler);
  ApplicationBuilder& setup(SetupHook hook);

  // Builds the application. With the single-instance plugin and another instance running, this
  // hands the start over and ends the process with 0 without returning.
  Result<std::unique_ptr<Application>> build(ShellConfig config);

 private:
  std::optional<SecondStartCallback> on_second_instance_;
  bool process_control_ = false;
  std::optional<std::vector<std::string>> autostart_arguments_;
  CommandHandler handler_;
  SetupHook setup_;
};

class Application final : public App {
 public:
  ~Application() override;

  // Runs the setup hook from the ready loop, then the loop until an exit request; gives the
  // exit code, or the setup hook's failure (the loop is left at once then).
  Result<int> run();

  const ShellConfig& config() const { return config_; }
  Runtime& runtime() { return runtime_; }
  EventLoop& event_loop() { return loop_; }

  // Adds a plugin to the running application; the updater needs its configuration entry.
  Status add_plugin(const std::string& name);
  bool has_plugin(const std::string& name) const;
  // The start-at-logon plugin's enable operation.
  Status enable_autostart();

  // Creates a web-view window (event-loop thread).
  Status create_window(const WindowSettings& settings);
  Status set_window_event_handler(const std::string& label, WindowEventHandler handler);
  std::optional<std::uint64_t> native_window_handle(const std::string& label);

  // App
  Status run_on_webview(const std::string& label, std::function<void(WebView&)> work) override;
  Status post_to_event_loop(std::function<void()> work) override;
  bool has_webview_window(const std::string& label) override;
  Status focus_window(const std::string& label) override;
  [[noreturn]] void restart() override;
  std::string package_version() const override { return config_.version; }
  Result<WindowSize> inner_size(const std::string& label) override;
  Result<WindowPlacement> window_placement(const std::string& label) override;
  Status restore_window(const std::string& label) override;
  Status cover_area(const std::string& label, const ScreenArea& area) override;
  Status spawn_task(std::function<void()> task) override;
  MessageBoxAnswer show_message_box(const MessageBox& box) override;
  Status answer_message_box(const std::string& title, MessageBoxAnswer answer) override;
  void exit(int exit_code) override;

 private:
  friend class ApplicationBuilder;
  Application(ShellConfig config, std::unique_ptr<SingleInstance> instance,
              std::optional<SecondStartCallback> on_second_instance, bool process_control,
              std::optional<std::vector<std::string>> autostart_arguments, CommandHandler handler,
              SetupHook setup);
  webkit::WebWindow* find_window(const std::string& label);
  // Waits, serving the loop, until the pages have taken every answer given so far, at most for
  // a short bound (event-loop thread).
  void settle_answers();
  // Runs the work on the event-loop thread with the window `label`, if it is still there then.
  Status post_to_window(const std::string& label, std::function<void(webkit::WebWindow&)> work);

  ShellConfig config_;
  EventLoop loop_;
  Runtime runtime_;
  std::unique_ptr<SingleInstance> instance_;
  std::optional<SecondStartCallback> on_second_instance_;
  bool process_control_;
  std::optional<std::vector<std::string>> autostart_arguments_;
  BridgeSettings bridge_;
  SetupHook setup_;
  std::vector<std::unique_ptr<webkit::WebWindow>> windows_;  // event-loop thread only
  webkit::MessageDialogs dialogs_;                           // event-loop thread only
  bool restarting_ = false;                                  // event-loop thread only
  mutable std::mutex plugins_mutex_;
  std::set<std::string> plugins_;
  std::mutex windows_mutex_;
  // What the window system last reported of each live window, for readers on other threads.
  struct ReportedWindow {
    std::optional<WindowSize> size;
    std::optional<WindowPlacement> placement;
  };
  std::map<std::string, ReportedWindow> live_windows_;  // by label, under windows_mutex_
};

}  // namespace zq::shell
