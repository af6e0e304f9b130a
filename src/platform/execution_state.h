// Keeping the system and the display awake for as long as the calling thread lives: the X
// screen saver and its power-saving timer suspended over the thread's own display connection
// (the server lifts that when the connection goes, so each connection the thread opens later,
// after the server dropped one, asks again), and an idle and sleep inhibitor of the login
// manager (logind, on the system bus) held by a descriptor of the thread. Either part is left
// out where the display or the bus lacks it. Any thread, for itself.
#pragma once

#include <string>

namespace zq::platform {

// `who` and `why` are what the login manager shows of the inhibitor.
void keep_system_and_display_awake(const std::string& who, const std::string& why);

}  // namespace zq::platform
