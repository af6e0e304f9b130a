// A modal message box of the application: its title, text, buttons and icon, and the answer it
// was given. The kiosk fills one; the shell shows it as a dialog window (see `App`).
#pragma once

#include <string>

namespace zq::shell {

enum class MessageBoxButtons { ok, yes_no };
enum class MessageBoxIcon { none, question, error };
enum class MessageBoxAnswer { yes, no, ok, failed };

struct MessageBox {
  std::string title;
  std::string text;
  MessageBoxButtons buttons = MessageBoxButtons::ok;
  MessageBoxIcon icon = MessageBoxIcon::none;
  // No rather than Yes is what Enter gives before anything else was chosen.
  bool no_is_default = false;
};

}  // namespace zq::shell
