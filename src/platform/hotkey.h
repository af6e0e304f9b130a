// A global hotkey of the desktop: a key grab on the root window of the X display, held on a
// display connection of the registering thread's own, which only that thread reads. The grab is
// let go when the thread ends. Called by `kiosk-escape` only.
#pragma once

namespace zq::platform {

struct Hotkey {
  bool control = false;
  bool alt = false;
  bool shift = false;
  char letter = 0;  // 'A' to 'Z'
};

// Registers the hotkey for the calling thread, whatever Num Lock and Caps Lock are set to; a key
// held down counts as one press. False when the display cannot be reached or another program
// holds the combination; then nothing of it is kept.
bool register_hotkey(const Hotkey& hotkey);

enum class HotkeyMessage { hotkey, quit };
// Waits for the next press of the thread's hotkey; quit once the display connection has ended,
// or when the thread registered none.
HotkeyMessage wait_hotkey_message();
// Drops the presses that have come in and were not waited for yet.
void drop_hotkey_messages();

}  // namespace zq::platform
