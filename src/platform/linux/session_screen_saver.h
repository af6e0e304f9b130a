// What the session's screen saver was before the first switch-off in the session, kept where it
// outlives the process: the user's stored setting `ScreenSaveActive` in the stand-in registry,
// and beside it, in the stand-in state's "screen-saver.json", the X timeout and cycle with the
// session's logon time. A player started after one that died then finds what the session had,
// not its predecessor's switch-off. The platform's screen-saver units only; any thread.
#pragma once

#include <optional>

namespace zq::platform {

struct SessionScreenSaver {
  bool active = false;
  int timeout = 0;   // seconds; 0 while off
  int interval = 0;  // the cycle, seconds
  bool operator==(const SessionScreenSaver&) const = default;
};

// The kept state when it belongs to this session (the same logon time, or none on either side).
std::optional<SessionScreenSaver> kept_session_screen_saver();
// Keeps the state, `ScreenSaveActive` included; false when either could not be written.
bool keep_session_screen_saver(const SessionScreenSaver& found);
// The session has its screen saver back: the next switch-off keeps what it finds then.
void forget_session_screen_saver();

}  // namespace zq::platform
