// The screen saver of the session and the user's stored setting for it. On X11 the session's
// screen saver is the server's (`XGetScreenSaver`/`XSetScreenSaver`): on while its timeout is
// above 0. The stored setting lives in the stand-in registry that the `reg` tool writes; Linux
// has no setting of its own there, so the session's first switch-off stores what it found, on or
// off, as `ScreenSaveActive`, and keeps the timeout beside it, for the life of the session: a
// process started after one that died without switching it back finds them. Switching it back on
// gives it that timeout, else the one it had when last found on here, else the server's default.
// Any thread; each thread talks to the display over a connection of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zq::platform {

// Whether the screen saver is active for the session; nothing when that cannot be asked.
std::optional<bool> screen_saver_active();
// Switches it for the session only; the user's stored setting is left as it is.
bool set_screen_saver_active(bool active);

// A string value of the current user's registry (REG_SZ only, as a 16-byte buffer holds it:
// up to 7 characters); nothing when the key, the value or its type does not fit.
std::optional<std::string> read_user_registry_string(std::string_view key, std::string_view name);

}  // namespace zq::platform
