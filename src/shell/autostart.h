// Start at logon: an XDG autostart entry in $XDG_CONFIG_HOME/autostart (else ~/.config) that
// starts this program without arguments when the user logs on. Enabled by the setup hook on the
// event-loop thread; the file is written whole through a rename.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zq::shell {

struct AutostartEntry {
  std::string identifier;    // names the entry file: "<identifier>.desktop"
  std::string product_name;  // its display name
  std::filesystem::path program;
  std::vector<std::string> arguments;  // given to the program after its path
};

// The text of the entry: Exec quoted as the desktop-entry format wants it.
std::string autostart_entry_text(const AutostartEntry& entry);
Result<std::filesystem::path> autostart_entry_path(const std::string& identifier);
Status enable_autostart(const AutostartEntry& entry);
Status disable_autostart(const std::string& identifier);
bool is_autostart_enabled(const std::string& identifier);

}  // namespace zq::shell
