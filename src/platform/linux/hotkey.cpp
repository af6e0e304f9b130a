#include "platform/hotkey.h"

#include <signal.h>

#include <cerrno>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/standin_files.h"

namespace zq::platform {
namespace {

// Presses are rare and a person's; a tenth of a second is quick enough to feel immediate.
constexpr std::chrono::milliseconds press_poll{100};

std::string owner_file(const std::string& combination) {
  return "hotkeys/" + combination + ".owner";
}

bool process_alive(std::uint32_t process_id) {
  return process_id != 0 && (::kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM);
}

}  // namespace

bool register_hotkey(const std::string& combination) {
  std::optional<std::string> owner = read_standin_file(owner_file(combination));
  if (owner) {
    try {
      auto holder = static_cast<std::uint32_t>(std::stoul(*owner));
      if (holder != current_process_id() && process_alive(holder))
        return false;
    } catch (...) {
      // An unreadable owner record holds nothing.
    }
  }
  return replace_standin_file(owner_file(combination), std::to_string(current_process_id()) + "\n");
}

HotkeyMessage wait_hotkey_message(const std::string& combination) {
  std::optional<std::filesystem::path> press = standin_file("hotkeys/" + combination + ".press");
  if (!press)
    return HotkeyMessage::quit;
  for (;;) {
    // Taking the press away is the message's delivery; a press made while none is waited for
    // waits for the next wait.
    if (delete_file(*press).ok())
      return HotkeyMessage::hotkey;
    std::this_thread::sleep_for(press_poll);
  }
}

}  // namespace zq::platform
