// Keeping the system and the display awake for as long as the calling thread lives. The
// stand-in records each request as a line "<pid> continuous system display" in
// "execution-state.txt" of the stand-in state folder. Any thread.
#pragma once

namespace zq::platform {

void keep_system_and_display_awake();

}  // namespace zq::platform
