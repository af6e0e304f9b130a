#include "kiosk/desktop_hosts.h"

#include <thread>

#include "kiosk/operator_close.h"
#include "page/helper_thread.h"
#include "page/main_window.h"
#include "platform/execution_state.h"
#include "platform/hotkey.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/thread_name.h"

namespace zq::kiosk {
namespace {

class PlatformScreenHost final : public ScreenHost {
 public:
  explicit PlatformScreenHost(shell::App& app) : app_(app) {}

  void keep_display_awake() override { platform::keep_system_and_display_awake(); }
  // The geometry is what the window system last reported to the event loop; the window handle
  // is always the player window `main`, the only one the holder is given.
  bool is_minimised(std::uint64_t) override {
    auto placement = main_placement();
    return placement && placement->minimised;
  }
  void restore(std::uint64_t) override {
    (void)app_.restore_window(std::string(page::main_window_label));
  }
  std::optional<ScreenRect> window_rect(std::uint64_t) override {
    auto placement = main_placement();
    return placement ? std::optional<ScreenRect>(placement->window) : std::nullopt;
  }
  std::optional<ScreenRect> monitor_rect(std::uint64_t) override {
    auto placement = main_placement();
    return placement ? placement->monitor : std::nullopt;
  }
  void place_topmost(std::uint64_t, const ScreenRect& monitor) override {
    (void)app_.cover_area(std::string(page::main_window_label), monitor);
  }
  std::optional<platform::ForegroundWindow> foreground() override {
    return platform::foreground_window();
  }
  void set_foreground(std::uint64_t window) override {
    (void)app_.focus_window(std::string(page::main_window_label));
    platform::ForegroundWindow ours;
    ours.handle = window;
    ours.process_id = platform::current_process_id();
    ours.thread_id = platform::current_thread_id();
    ours.integrity_level = platform::own_integrity_level();
    ours.class_name = std::string(player_window_class);
    if (auto exe = platform::current_executable_path())
      ours.executable_path = exe.value().string();
    (void)platform::set_foreground_window(ours);
  }
  void bring_to_top(std::uint64_t) override {
    (void)app_.focus_window(std::string(page::main_window_label));
  }
  bool attach_input(std::uint32_t, bool) override { return true; }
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
