// The keyboard as the screen holder touches it: whether a key is held, and synthesised taps.
// The stand-in reads the held keys from "keys-down.txt" of the stand-in state folder (virtual-key
// codes in hexadecimal, blank-separated, written by a test or a person) and records each
// synthesised press and release in "sent-input.txt" ("down 0x1b", "up 0x1b"). Any thread.
#pragma once

#include <cstdint>

namespace zq::platform {

bool key_held(std::uint8_t virtual_key);
// One press and one release of the key; failures are not reported.
void tap_key(std::uint8_t virtual_key);

}  // namespace zq::platform
