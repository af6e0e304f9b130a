// Global hotkeys of the desktop and their messages. The stand-in's registration is the file
// "hotkeys/<combination>.owner" of the stand-in state folder with the owner's process id (held
// while that process lives); a press is the file "hotkeys/<combination>.press", which a test or
// a person creates and the owner's message wait takes away. The owner's thread only.
#pragma once

#include <chrono>
#include <string>

namespace zq::platform {

// False when another live process holds the combination or it cannot be recorded.
bool register_hotkey(const std::string& combination);

enum class HotkeyMessage { hotkey, quit };
// Waits for the next press of the combination registered by this process.
HotkeyMessage wait_hotkey_message(const std::string& combination);

}  // namespace zq::platform
