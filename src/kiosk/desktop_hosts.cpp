#include "kiosk/desktop_hosts.h"

#include <thread>

#include "kiosk/operator_close.h"
#include "page/helper_thread.h"
#include "page/main_window.h"
#include "platform/clock.h"
#include "platform/desktop_windows.h"
#include "platform/execution_state.h"
#include "platform/hotkey.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/thread_name.h"
#include "state/product.h"

namespace zq::kiosk {
namespace {

using namespace std::chrono_literals;

ScreenRect area_of(const platform::DesktopRectangle& rectangle) {
  return ScreenRect{rectangle.left, rectangle.top, rectangle.right, rectangle.bottom};
}

// How long laying the window out may take to show, and how often to look.
constexpr platform::Duration placement_answer = 2s;
constexpr platform::Duration placement_poll = 20ms;

class PlatformScreenHost final : public ScreenHost {
 public:
  explicit PlatformScreenHost(shell::App& app) : app_(app) {}

  void keep_display_awake() override {
    platform::keep_system_and_display_awake(std::string(state::product_name),
                                            "keeps the signage screen on");
  }
  // Minimised is what the window system last reported to the event loop, and the shell restores
  // and moves the window, so that the toolkit's picture of its window never goes stale. Where the
  // window is, whether it is on the screen and its monitor are read from the display at each
  // call: the screen changes under a running player (a mode switched, a monitor plugged in or
  // taken away), and another program can hide the window without the toolkit noticing. The
  // window handle is always the player window `main`, the only one the holder is given.
  bool is_minimised(std::uint64_t) override {
    auto placement = main_placement();
    return placement && placement->minimised;
  }
  bool is_visible(std::uint64_t window) override {
    auto seen = platform::window_on_screen({window});
    return seen && seen->shown;
  }
  void restore(std::uint64_t) override {
    (void)app_.restore_window(std::string(page::main_window_label));
  }
  std::optional<ScreenRect> window_rect(std::uint64_t window) override {
    auto seen = platform::window_on_screen({window});
    return seen ? std::optional<ScreenRect>(area_of(seen->window)) : std::nullopt;
  }
  std::optional<ScreenRect> monitor_rect(std::uint64_t window) override {
    auto seen = platform::window_on_screen({window});
    return seen ? std::optional<ScreenRect>(area_of(seen->monitor)) : std::nullopt;
  }
  // The shell lays the window out on the event loop and the window manager has its say, so the
  // call waits, as a synchronous placement would, until the display shows it done.
  void place_topmost(std::uint64_t window, const ScreenRect& monitor) override {
    if (auto seen = platform::window_on_screen({window}); seen && !seen->shown)
      (void)platform::show_window_async({window}, true);
    if (!app_.cover_area(std::string(page::main_window_label), monitor))
      return;
    platform::Instant deadline = platform::monotonic_now() + placement_answer;
    while (platform::monotonic_now() < deadline) {
      auto seen = platform::window_on_screen({window});
      if (seen && seen->shown && area_of(seen->window) == monitor)
        return;
      platform::sleep_for(placement_poll);
    }
  }
  std::optional<platform::ForegroundWindow> foreground() override {
    return platform::foreground_window();
  }
  // With the input "attached", the front is taken past the window manager: the focus is set
  // directly.
  void set_foreground(std::uint64_t window) override {
    if (attached_) {
      platform::set_input_focus(window);
    } else {
      platform::set_foreground_window(window);
    }
  }
  void bring_to_top(std::uint64_t window) override { platform::bring_window_to_top(window); }
  bool attach_input(std::uint32_t, bool attach) override {
    attached_ = attach;
    return true;
  }
  std::uint32_t current_thread_id() override { return platform::current_thread_id(); }
  std::uint32_t current_process_id() override { return platform::current_process_id(); }
  std::optional<std::uint32_t> own_integrity_level() override {
    return platform::own_integrity_level();
  }
  bool key_held(std::uint8_t key) override { return platform::key_held(key); }
  void tap_key(std::uint8_t key) override { platform::tap_key(key); }

 private:
  std::optional<shell::WindowPlacement> main_placement() {
    auto placement = app_.window_placement(std::string(page::main_window_label));
    if (!placement)
      return std::nullopt;
    return placement.value();
  }
  shell::App& app_;
  bool attached_ = false;
};

class PlatformEscapeHost final : public EscapeHost {
 public:
  explicit PlatformEscapeHost(shell::App& app) : app_(app) {}

  bool register_hotkey() override {
    return platform::register_hotkey(platform::Hotkey{true, true, true, 'E'});
  }
  bool wait_hotkey() override {
    return platform::wait_hotkey_message() == platform::HotkeyMessage::hotkey;
  }
  void drop_waiting_hotkeys() override { platform::drop_hotkey_messages(); }
  // The shell shows the box on the event loop, which owns every window of the process.
  shell::MessageBoxAnswer show_box(const shell::MessageBox& box) override {
    return app_.show_message_box(box);
  }
  void answer_open_question_no() override {
    (void)app_.answer_message_box(std::string(dialog_title), shell::MessageBoxAnswer::no);
  }
  void start_thread(std::function<void()> body) override {
    page::start_helper_thread(std::move(body));
  }
  Status close(shell::App& app) override { return close_by_operator(app); }

 private:
  shell::App& app_;
};

bool start_named(std::string name, std::function<void()> body) {
  try {
    std::thread([name = std::move(name), body = std::move(body)] {
      platform::name_current_thread(name);
      body();
    }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool start_kiosk_hold(shell::App& app, std::uint64_t window, FocusLostReceiver focus_lost) {
  return start_named("kiosk-hold", [host = PlatformScreenHost(app), window,
                                    focus_lost = std::move(focus_lost)]() mutable {
    hold_screen(host, window, std::move(focus_lost));
  });
}

bool start_kiosk_escape(shell::App& app, platform::Duration question_timeout) {
  // The question's timeout threads hold on to the host past the thread's own end; one
  // application per process.
  static PlatformEscapeHost host(app);
  return start_named("kiosk-escape",
                     [&app, question_timeout] { run_escape_hotkey(host, app, question_timeout); });
}

}  // namespace zq::kiosk
