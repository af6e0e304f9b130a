// The running application as the system's modules reach it: posting work to the web view of a
// window, looking a window up, focus, message boxes, restart and the package facts. The shell
// implements it; tests use a fake. Callable from any thread unless a member says otherwise.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/result.h"
#include "shell/managed_state.h"
#include "shell/message_box.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace zq::shell {

// The inner (client-area) size of a window in physical pixels.
struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class App {
 public:
  virtual ~App() = default;

  // Runs the closure on the event-loop thread with the web view of the window `label`. It runs
  // after whatever the loop is doing, also when posted from the loop itself. Fails when the loop
  // no longer accepts work.
  virtual Status run_on_webview(const std::string& label, std::function<void(WebView&)> work) = 0;
  // Runs the closure on the event-loop thread.
  virtual Status post_to_event_loop(std::function<void()> work) = 0;
  // Whether a plain web-view window with this label exists (one web view, same label).
  virtual bool has_webview_window(const std::string& label) = 0;
  virtual Status focus_window(const std::string& label) = 0;
  // Ends the event loop, starts the program again with the same arguments, ends with 0; ends
  // with 1 when the program could not be started again.
  [[noreturn]] virtual void restart() = 0;
  virtual std::string package_version() const = 0;

  // Runs the task on the shell's asynchronous runtime; nothing waits for it. Fails when the
  // application has no runtime (or it has shut down).
  virtual Status spawn_task(std::function<void()> task) {
    (void)task;
    return Failure{"this application has no asynchronous runtime"};
  }
  // The inner size of the window `label`, as it last was on the event-loop thread; any thread,
  // without waiting for the loop.
  virtual Result<WindowSize> inner_size(const std::string& label) {
    return Failure{"no window labelled " + label};
  }
  // Where the window `label` is, as it last was on the event-loop thread; any thread, without
  // waiting for the loop. Fails while the window system has not placed it yet.
  virtual Result<WindowPlacement> window_placement(const std::string& label) {
    return Failure{"no window labelled " + label};
  }
  // Brings the window `label` back from minimised (on the event-loop thread, later).
  virtual Status restore_window(const std::string& label) {
    return Failure{"no window labelled " + label};
  }
  // Keeps the window `label` above the others and lays it over the area exactly (on the
  // event-loop thread, later).
  virtual Status cover_area(const std::string& label, const ScreenArea& area) {
    (void)area;
    return Failure{"no window labelled " + label};
  }
  // Shows the box as a dialog window above every other window, with the keyboard focus, and
  // waits for its answer; `failed` when it cannot be shown. Not on the event-loop thread, which
  // shows it.
  virtual MessageBoxAnswer show_message_box(const MessageBox& box) {
    (void)box;
    return MessageBoxAnswer::failed;
  }
  // Answers this application's open box titled so as if that button had been pressed (on the
  // event-loop thread, later); a box without that button is left as it is.
  virtual Status answer_message_box(const std::string& title, MessageBoxAnswer answer) {
    (void)answer;
    return Failure{"no message box titled " + title};
  }
  // Ends the event loop so that the process ends with the code.
  virtual void exit(int exit_code) { std::exit(exit_code); }

  // State kept by type: set by the setup hook, read by the page commands and the workers.
  ManagedState& managed_state() { return managed_state_; }

 private:
  ManagedState managed_state_;
};

}  // namespace zq::shell
