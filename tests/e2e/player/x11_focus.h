// Moves the display's keyboard focus away from every window, so that a test can see the player
// take it back. Kept apart from the other test code because of the X headers' macros.
#pragma once

namespace zq::test_support {

bool drop_keyboard_focus();

}  // namespace zq::test_support
