#include "kiosk/escape_hotkey.h"

#include <chrono>

#include "platform/clock.h"
#include "state/log_file.h"

namespace zq::kiosk {
namespace {

using namespace std::chrono_literals;

// Often enough that the hand-over is over soon after the predecessor has gone.
constexpr platform::Duration hand_over_retry = 250ms;

std::string close_failure_text(std::string_view error) {
  return "The player could not close: " + std::string(error);
}

// Body of the question's timeout thread.
void dismiss_close_dialog(EscapeHost& host, std::uint32_t generation,
                          platform::Duration question_timeout) {
  platform::sleep_for(question_timeout);
  if (close_dialog_open.load() && close_dialog_generation.load() == generation)
    host.answer_open_question_no();
}

// The grab is refused while another process holds it, and that may be our own predecessor,
// ending after a restart: only a grab still refused once it has had time to go is "taken".
bool register_after_any_predecessor(EscapeHost& host) {
  const platform::Instant deadline = platform::monotonic_now() + hotkey_hand_over_wait;
  while (!host.register_hotkey()) {
    if (platform::monotonic_now() >= deadline)
      return false;
    platform::sleep_for(hand_over_retry);
  }
  return true;
}

}  // namespace

void run_escape_hotkey(EscapeHost& host, shell::App& app, platform::Duration question_timeout) {
  if (!register_after_any_predecessor(host)) {
    state::kiosk_log("escape hotkey Ctrl+Alt+Shift+E is taken by another program");
    return;
  }
  while (host.wait_hotkey()) {
    // A press while a box is up would stack a second one; the open one answers for both.
    if (close_dialog_open.exchange(true))
      continue;
    std::uint32_t generation = close_dialog_generation.fetch_add(1) + 1;
    host.start_thread([&host, generation, question_timeout] {
      dismiss_close_dialog(host, generation, question_timeout);
    });
    shell::MessageBoxAnswer answer =
        host.show_box({std::string(dialog_title), std::string(close_question_text),
                       shell::MessageBoxButtons::yes_no, shell::MessageBoxIcon::question, true});
    if (answer == shell::MessageBoxAnswer::yes) {
      state::kiosk_log("escape hotkey used");
      Status closed = host.close(app);
      if (closed)
        return;  // the process is ending; the flag stays set
      close_dialog_generation.fetch_add(1);
      (void)host.show_box({std::string(dialog_title), close_failure_text(closed.error()),
                           shell::MessageBoxButtons::ok, shell::MessageBoxIcon::error, false});
    }
    // The presses made while a box was up were meant for that box, not for a new one.
    host.drop_waiting_hotkeys();
    close_dialog_open.store(false);
  }
}

}  // namespace zq::kiosk
