#include "kiosk/escape_hotkey.h"

#include <chrono>

#include "platform/clock.h"
#include "state/log_file.h"

namespace zq::kiosk {
namespace {

std::string close_failure_text(std::string_view error) {
  return "The player could not close: " + std::string(error);
}

// Body of the question's timeout thread.
void dismiss_close_dialog(EscapeHost& host, std::uint32_t generation) {
  platform::sleep_for(std::chrono::seconds(60));
  if (close_dialog_open.load() && close_dialog_generation.load() == generation)
    host.answer_open_question_no();
}

}  // namespace

void run_escape_hotkey(EscapeHost& host, shell::App& app) {
  if (!host.register_hotkey()) {
    state::kiosk_log("escape hotkey Ctrl+Alt+Shift+E is taken by another program");
    return;
  }
  while (host.wait_hotkey()) {
    // A press while a box is up would stack a second one; the open one answers for both.
    if (close_dialog_open.exchange(true))
      continue;
    std::uint32_t generation = close_dialog_generation.fetch_add(1) + 1;
    host.start_thread([&host, generation] { dismiss_close_dialog(host, generation); });
    platform::MessageBoxAnswer answer =
        host.show_box({std::string(dialog_title), std::string(close_question_text),
                       "yesno iconquestion defbutton2 systemmodal setforeground topmost"});
    if (answer == platform::MessageBoxAnswer::yes) {
      state::kiosk_log("escape hotkey used");
      Status closed = host.close(app);
      if (closed)
        return;  // the process is ending; the flag stays set
      close_dialog_generation.fetch_add(1);
      (void)host.show_box({std::string(dialog_title), close_failure_text(closed.error()),
                           "iconerror setforeground topmost"});
    }
    close_dialog_open.store(false);
  }
}

void dismiss_close_dialog(EscapeHost& host, std::uint32_t generation) {
  platform::sleep_for(std::chrono::seconds(60));
  if (close_dialog_open.load() && close_dialog_generation.load() == generation)
    host.answer_open_question_no();
}

}  // namespace zq::kiosk
