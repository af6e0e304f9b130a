// The per-user folders that the system asks of the operating system: the roaming and the local
// application-data folder, the temporary folder, and the state folder of the stand-in desktop.
// Pure lookups of the environment; any thread may call them.
#pragma once

#include <filesystem>
#include <optional>

namespace zq::platform {

// $XDG_CONFIG_HOME, else $HOME/.config; nothing when neither gives an absolute path.
std::optional<std::filesystem::path> roaming_app_data_dir();
// $XDG_DATA_HOME, else $HOME/.local/share; nothing when neither gives an absolute path.
std::optional<std::filesystem::path> local_app_data_dir();
// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();
// Where the stand-ins for Windows keep their state: $XDG_STATE_HOME (else $HOME/.local/state)
// joined with "zandrelquove-desktop"; nothing when no base folder resolves.
std::optional<std::filesystem::path> standin_state_dir();

}  // namespace zq::platform
