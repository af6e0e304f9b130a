// The screen saver of the session and the user's stored setting for it. The stand-in keeps the
// session's switch in "screensaver.txt" of the stand-in state folder ("on" or "off"; no file is
// off, anything else cannot be read) and the stored setting in the stand-in registry that the
// `reg` tool writes. Any thread.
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
