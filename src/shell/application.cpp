/*
 * Builds and runs the GTK shell application. The builder gathers options. build then claims the
 * single instance, or hands this start over and exits, and initialises GTK and the web engine
 * before it constructs the Application. run connects the second-start listener, posts the setup
 * hook and runs the event loop until something quits it. Each window is created with callbacks
 * that record its reported size and placement in live_windows_ under windows_mutex_, so other
 * threads can read them without the loop. Posted window work looks its window up again when it
 * runs. Exit and restart first wait a bounded time for the pages to take pending answers.
 */
#include "shell/application.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>

#include "platform/command_line.h"
#include "platform/process.h"
#include "shell/autostart.h"
#include "shell/global_script.h"
#include "shell/process_control.h"

namespace zq::shell {
namespace {

// Task commands seldom overlap; the bound keeps a page that floods calls from starting threads
// without end, while a long update check never holds up a health poll.
constexpr std::size_t runtime_workers = 8;

// How long an exit or a restart waits for the pages to take the answers given before it: a
// page that is alive takes them within milliseconds, a hung one must not keep the process.
constexpr guint answer_delivery_limit_ms = 2000;

// Returns an empty string, not a failure, when the current folder cannot be read.
std::string working_directory() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

}  // namespace

ApplicationBuilder& ApplicationBuilder::single_instance(SecondStartCallback on_second_instance) {
  on_second_instance_ = std::move(on_second_instance);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::process_control() {
  process_control_ = true;
  return *this;
}

ApplicationBuilder& ApplicationBuilder::start_at_logon(std::vector<std::string> arguments) {
  autostart_arguments_ = std::move(arguments);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<std::unique_ptr<Application>> ApplicationBuilder::build(ShellConfig config) {
  std::unique_ptr<SingleInstance> instance;
  // Claiming happens only when single_instance was called on the builder.
  if (on_second_instance_) {
    auto arguments = platform::command_line_arguments();
    SecondStart start;
    // argv[0] is the program itself, so the second start carries only the arguments after it.
    if (!arguments.empty())
      start.arguments.assign(arguments.begin() + 1, arguments.end());
    start.working_directory = working_directory();
    auto outcome = SingleInstance::claim_or_hand_over(config.identifier, start, instance);
    if (!outcome)
      return Failure{outcome.error()};
    if (outcome.value() == SingleInstance::Outcome::handed_over) {
      // The start was handed to the running instance. std::_Exit skips stream flushing, so
      // buffered output is flushed first, before any display is opened.
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }
  // gtk_init_check reports a missing display as false instead of aborting the process.
  if (!gtk_init_check(nullptr, nullptr))
    return Failure{"cannot open the display"};
  if (auto prepared = webkit::prepare_engine(config.embedded_file, config.web_data_folder);
      !prepared) {
    return Failure{prepared.error()};
  }
  // The builder's callbacks and autostart arguments are moved out here, so a later build from the
  // same builder finds them emptied.
  return std::unique_ptr<Application>(new Application(
      std::move(config), std::move(instance), std::move(on_second_instance_), process_control_,
      std::move(autostart_arguments_), std::move(handler_), std::move(setup_)));
}

Application::Application(ShellConfig config, std::unique_ptr<SingleInstance> instance,
                         std::optional<SecondStartCallback> on_second_instance,
                         bool process_control,
                         std::optional<std::vector<std::string>> autostart_arguments,
                         CommandHandler handler, SetupHook setup)
    : config_(std::move(config)),
      runtime_(runtime_workers),
      instance_(std::move(instance)),
      on_second_instance_(std::move(on_second_instance)),
      process_control_(process_control),
      autostart_arguments_(std::move(autostart_arguments)),
      setup_(std::move(setup)) {
  // plugins_ is written under its mutex because has_plugin and add_plugin read and write it under
  // the same lock.
  bridge_.acl = config_.acl;
  bridge_.handler = std::move(handler);
  {
    std::lock_guard lock(plugins_mutex_);
    if (on_second_instance_)
      plugins_.insert("single-instance");
    if (process_control_)
      plugins_.insert("process");
    if (autostart_arguments_)
      plugins_.insert("autostart");
  }
}

Application::~Application() {
  // Windows go first: destroying one calls back into the members below.
  windows_.clear();
}

Result<int> Application::run() {
  std::optional<std::string> setup_failure;
  if (instance_ && on_second_instance_) {
    instance_->listen([this](SecondStart start) {
      (*on_second_instance_)(*this, std::move(start.arguments), std::move(start.working_directory));
    });
  }
  if (setup_) {
    (void)loop_.post([this, &setup_failure] {
      Status status = setup_(*this);
      if (!status) {
        setup_failure = status.error();
        loop_.quit(1);
      }
    });
  }
  int exit_code = loop_.run();
  if (setup_failure)
    return Failure{*setup_failure};
  return exit_code;
}

// Only "updater" can be added. Its configuration must be an object with a non-empty array of
// string endpoints and a string pubkey, and adding it a second time fails.
Status Application::add_plugin(const std::string& name) {
  if (name != "updater")
    return Failure{"unknown plugin " + name};
  auto entry = config_.plugins.find(name);
  if (entry == config_.plugins.end() || !entry->second.is_object()) {
    return Failure{"plugin updater has no configuration"};
  }
  const nlohmann::json& settings = entry->second;
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
    return Failure{"plugin updater: the configuration has no endpoints"};
  }
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string())
      return Failure{"plugin updater: an endpoint is not a string"};
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) {
    return Failure{"plugin updater: the configuration has no pubkey"};
  }
  std::lock_guard lock(plugins_mutex_);
  if (!plugins_.insert(name).second)
    return Failure{"plugin updater is already added"};
  return {};
}

bool Application::has_plugin(const std::string& name) const {
  std::lock_guard lock(plugins_mutex_);
  return plugins_.count(name) != 0;
}

Status Application::enable_autostart() {
  // This requires start_at_logon on the builder, which supplies the arguments stored in the
  // autostart entry.
  if (!autostart_arguments_)
    return Failure{"the start-at-logon plugin is not registered"};
  auto program = platform::current_executable_path();
  if (!program)
    return Failure{program.error()};
  return shell::enable_autostart(AutostartEntry{config_.identifier, config_.product_name,
                                                program.value(), *autostart_arguments_});
}

Status Application::create_window(const WindowSettings& settings) {
  // Labels are unique only among windows that are alive, so a destroyed window does not block
  // reuse of its label.
  if (find_window(settings.label))
    return Failure{"a window labelled " + settings.label + " exists"};
  webkit::WebWindowSetup setup;
  setup.settings = settings;
  setup.scripts = global_scripts();
  setup.bridge_script = bridge_world_script();
  setup.icon = config_.default_window_icon;
  setup.on_message = [this](const BridgeCaller& caller, const std::string& message,
                            Responder responder) {
    handle_bridge_message(bridge_, *this, caller, message, std::move(responder));
  };
  setup.on_destroyed = [this, label = settings.label] {
    std::lock_guard lock(windows_mutex_);
    // Removing the entry here makes has_webview_window, inner_size and window_placement fail for
    // this label from then on. Emptying the map quits the loop with 0.
    live_windows_.erase(label);
    // The last window closed ends the application, as a desktop user expects.
    if (live_windows_.empty())
      loop_.quit(0);
  };
  setup.on_resized = [this, label = settings.label](std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(windows_mutex_);
    if (auto live = live_windows_.find(label); live != live_windows_.end())
      live->second.size = WindowSize{width, height};
  };
  setup.on_placed = [this, label = settings.label](const WindowPlacement& placement) {
    std::lock_guard lock(windows_mutex_);
    if (auto live = live_windows_.find(label); live != live_windows_.end())
      live->second.placement = placement;
  };
  // Live before it is created, so that what the window system reports during creation is kept.
  {
    std::lock_guard lock(windows_mutex_);
    live_windows_[settings.label] = ReportedWindow{};
  }
  auto window = webkit::WebWindow::create(std::move(setup), loop_);
  // The entry inserted above is dropped again, so no label is reported live for a window that
  // never came to exist.
  if (!window) {
    std::lock_guard lock(windows_mutex_);
    live_windows_.erase(settings.label);
    return Failure{window.error()};
  }
  windows_.push_back(std::move(window).value());
  return {};
}

// windows_ keeps destroyed windows until the destructor runs, hence the alive check.
webkit::WebWindow* Application::find_window(const std::string& label) {
  for (auto& window : windows_) {
    if (window->label() == label && window->alive())
      return window.get();
  }
  return nullptr;
}

Status Application::set_window_event_handler(const std::string& label, WindowEventHandler handler) {
  webkit::WebWindow* window = find_window(label);
  if (!window)
    return Failure{"no window labelled " + label};
  window->set_event_handler(std::move(handler));
  return {};
}

std::optional<std::uint64_t> Application::native_window_handle(const std::string& label) {
  webkit::WebWindow* window = find_window(label);
  if (!window)
    return std::nullopt;
  return window->native_handle();
}

Status Application::run_on_webview(const std::string& label, std::function<void(WebView&)> work) {
  // The window is looked up again when the closure runs. If it is gone by then, the work is
  // dropped without notice, although the post itself reported success.
  return loop_.post([this, label, work = std::move(work)] {
    if (webkit::WebWindow* window = find_window(label))
      work(window->webview());
  });
}

Status Application::post_to_event_loop(std::function<void()> work) {
  return loop_.post(std::move(work));
}

bool Application::has_webview_window(const std::string& label) {
  // This reads live_windows_ under its lock, not windows_, so it can be called off the loop
  // thread.
  std::lock_guard lock(windows_mutex_);
  return live_windows_.count(label) != 0;
}

Result<WindowSize> Application::inner_size(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  auto live = live_windows_.find(label);
  if (live == live_windows_.end())
    return Failure{"no window labelled " + label};
  if (!live->second.size)
    return Failure{"the window " + label + " is not laid out yet"};
  return *live->second.size;
}

Result<WindowPlacement> Application::window_placement(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  auto live = live_windows_.find(label);
  if (live == live_windows_.end())
    return Failure{"no window labelled " + label};
  if (!live->second.placement)
    return Failure{"the window " + label + " is not placed yet"};
  return *live->second.placement;
}

Status Application::post_to_window(const std::string& label,
                                   std::function<void(webkit::WebWindow&)> work) {
  // The early check gives the caller a failure now for an unknown label. The window is still
  // looked up again when the posted work runs.
  if (!has_webview_window(label))
    return Failure{"no window labelled " + label};
  return loop_.post([this, label, work = std::move(work)] {
    if (webkit::WebWindow* window = find_window(label))
      work(*window);
  });
}

Status Application::restore_window(const std::string& label) {
  return post_to_window(label, [](webkit::WebWindow& window) { window.restore(); });
}

Status Application::cover_area(const std::string& label, const ScreenArea& area) {
  return post_to_window(label, [area](webkit::WebWindow& window) { window.cover(area); });
}

Status Application::focus_window(const std::string& label) {
  return post_to_window(label, [](webkit::WebWindow& window) { window.present(); });
}

void Application::settle_answers() {
  struct Wait {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::size_t outstanding = 0;
    ~Wait() { g_main_loop_unref(loop); }
  };
  // Wait is shared with every delivery callback, so a callback that arrives after this function
  // has returned still finds its counter and loop.
  auto wait = std::make_shared<Wait>();
  // One pending count is added per alive window, and the nested loop quits when the last window
  // reports its answers delivered.
  for (auto& window : windows_) {
    if (!window->alive())
      continue;
    ++wait->outstanding;
    window->when_answers_delivered([wait] {
      if (--wait->outstanding == 0)
        g_main_loop_quit(wait->loop);
    });
  }
  if (wait->outstanding == 0)
    return;
  // The loop keeps serving everything else meanwhile: the engine's messages, posted work, and
  // other calls of the page, which are answered as usual.
  guint limit = g_timeout_add(
      answer_delivery_limit_ms,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      wait->loop);
  g_main_loop_run(wait->loop);
  // On timeout the source has already removed itself by returning G_SOURCE_REMOVE. On success it
  // is removed here, so it never fires later with a loop that Wait has freed.
  if (wait->outstanding != 0)
    std::cerr << "the pages did not take their last answers within " << answer_delivery_limit_ms
              << " ms" << std::endl;
  else
    g_source_remove(limit);
}

void Application::restart() {
  // The answer of the call that asked for the restart goes out first. A restart asked for while
  // this one waits for it goes ahead at once.
  if (loop_.is_loop_thread() && !restarting_) {
    // restarting_ makes a nested restart request, arriving while the answers settle, skip the wait
    // and go straight on.
    restarting_ = true;
    settle_answers();
  }
  // The claim goes first, so the new instance does not hand over to this one and end.
  if (instance_)
    instance_->release();
  auto started = start_program_again(platform::command_line_arguments());
  // stdio buffers are flushed by hand because std::_Exit skips that step.
  std::fflush(nullptr);
  if (!started) {
    // Whoever watches this process must see that no player follows it.
    std::cerr << "could not start " << config_.product_name << " again: " << started.error()
              << std::endl;
    std::_Exit(1);
  }
  std::_Exit(0);
}

Status Application::spawn_task(std::function<void()> task) {
  return runtime_.spawn(std::move(task));
}

MessageBoxAnswer Application::show_message_box(const MessageBox& box) {
  // The loop shows the box, so waiting on the loop's own thread would wait for ever.
  if (loop_.is_loop_thread())
    return MessageBoxAnswer::failed;
  // The promise is shared by the posted closure and the dialog's answer callback.
  auto answer = std::make_shared<std::promise<MessageBoxAnswer>>();
  std::future<MessageBoxAnswer> given = answer->get_future();
  Status posted = loop_.post([this, box, answer] {
    dialogs_.show(box, [answer](MessageBoxAnswer chosen) { answer->set_value(chosen); });
  });
  if (!posted)
    return MessageBoxAnswer::failed;
  // Dropping this thread's reference leaves the loop's copies as the only owners. If the loop
  // discards them without answering, the promise breaks, and get throws the future_error caught
  // below.
  answer.reset();
  try {
    return given.get();
  } catch (const std::future_error&) {
    // The box never came, or went with the application, unanswered.
    return MessageBoxAnswer::failed;
  }
}

Status Application::answer_message_box(const std::string& title, MessageBoxAnswer answer) {
  // The result of dialogs_.answer is discarded. The caller learns only whether the post succeeded.
  return loop_.post([this, title, answer] { (void)dialogs_.answer(title, answer); });
}

void Application::exit(int exit_code) {
  // Later on the loop, so that the answer of the call that asked for the exit is given first,
  // then taken by the page before the loop ends.
  Status posted = loop_.post([this, exit_code] {
    settle_answers();
    loop_.quit(exit_code);
  });
  // When the loop no longer accepts work, it is quit directly, without waiting for the answers to
  // settle.
  if (!posted)
    loop_.quit(exit_code);
}

}  // namespace zq::shell
