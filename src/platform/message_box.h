// Modal message boxes of the desktop. The stand-in shows one as "message-box.txt" of the stand-in
// state folder (the owner's process id, the title, the flags, then the text, one per line) and
// waits for "message-box.answer" ("yes", "no" or "ok"), which a test or a person writes; the
// answer removes the box. Any thread; the showing thread waits until the box is answered.
#pragma once

#include <optional>
#include <string>

namespace zq::platform {

enum class MessageBoxAnswer { yes, no, ok, failed };

struct MessageBox {
  std::string title;
  std::string text;
  std::string flags;  // the flags' names, blank-separated, as the caller gives them
};

MessageBoxAnswer show_message_box(const MessageBox& box);

// Whether a box with this title, shown by this process, is on screen.
bool own_message_box_open(const std::string& title);
// Answers the box on screen as if its button had been pressed; false when there is none.
bool answer_message_box(MessageBoxAnswer answer);

}  // namespace zq::platform
