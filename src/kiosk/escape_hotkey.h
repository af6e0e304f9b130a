// `kiosk-escape`: the global hotkey Ctrl+Alt+Shift+E, the Yes/No close question with its 60 s
// timeout, and the failure box after a close that could not be recorded. Runs on its own
// detached thread; the timeout runs on unnamed threads; the desktop is reached through
// `EscapeHost`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "shell/app.h"
#include "shell/message_box.h"
#include "state/product.h"

namespace zq::kiosk {

// The question or the failure box is on screen (set and cleared by `kiosk-escape` only).
inline std::atomic<bool> close_dialog_open{false};
inline std::atomic<std::uint32_t> close_dialog_generation{0};

inline constexpr std::string_view dialog_title = state::product_name;
inline constexpr std::string_view close_question_text =
    "Close the player?\n\nAuto-recovery turns off and Windows is usable again. The player starts "
    "again at the next sign-in, or when ZandrelQuove Player is opened.";
// How long the question waits before it answers itself No.
inline constexpr std::chrono::seconds close_question_timeout{60};
// A player started while its predecessor still ends holds off the "taken" verdict this long:
// the predecessor's grab goes with its process.
inline constexpr std::chrono::seconds hotkey_hand_over_wait{5};

class EscapeHost {
 public:
  virtual ~EscapeHost() = default;
  virtual bool register_hotkey() = 0;
  // True for the next hotkey message; false when the thread's message loop has ended.
  virtual bool wait_hotkey() = 0;
  // Drops the hotkey messages that came while the thread was not waiting.
  virtual void drop_waiting_hotkeys() = 0;
  virtual shell::MessageBoxAnswer show_box(const shell::MessageBox& box) = 0;
  // Answers the question No when a box titled so, of this process, is on screen.
  virtual void answer_open_question_no() = 0;
  // Starts an unnamed thread; one that cannot be started is an internal fault.
  virtual void start_thread(std::function<void()> body) = 0;
  virtual Status close(shell::App& app) = 0;
};

// `question_timeout` is `close_question_timeout` but for test programs built to wait less.
void run_escape_hotkey(EscapeHost& host, shell::App& app,
                       platform::Duration question_timeout = close_question_timeout);

}  // namespace zq::kiosk
