// The keyboard as the screen holder touches it: whether a key is held, and synthesised taps.
// On X11 the keys are the keyboard map's (`XQueryKeymap`) and a tap goes through the XTEST
// extension; a virtual-key code stands for the keys of its meaning (0x10 either Shift key).
// Any thread; each thread talks to the display over a connection of its own.
#pragma once

#include <cstdint>

namespace zq::platform {

// False for a code without a meaning here, and without a display.
bool key_held(std::uint8_t virtual_key);
// One press and one release of the key; failures are not reported.
void tap_key(std::uint8_t virtual_key);

}  // namespace zq::platform
