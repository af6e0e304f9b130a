// The application's message boxes as GTK message dialogs without an owner window: each is kept
// above every other window, takes the keyboard focus, and is answered by its buttons, by Escape
// or the window's close (No, or OK), or from the code by its title. Event-loop thread only.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "shell/message_box.h"

namespace zq::shell::webkit {

class MessageDialogs {
 public:
  using Answered = std::function<void(MessageBoxAnswer answer)>;

  MessageDialogs();
  // Dialogs still open are closed unanswered: their `Answered` is dropped without a call.
  ~MessageDialogs();
  MessageDialogs(const MessageDialogs&) = delete;
  MessageDialogs& operator=(const MessageDialogs&) = delete;

  // Shows the box; `answered` is called once, when it is answered (at once with `failed` when
  // it cannot be shown).
  void show(const MessageBox& box, Answered answered);
  // Answers the first open dialog with the title and a button for the answer; false when none.
  bool answer(const std::string& title, MessageBoxAnswer answer);

  struct Open;

 private:
  friend struct Open;
  std::list<std::unique_ptr<Open>> open_;
};

}  // namespace zq::shell::webkit
