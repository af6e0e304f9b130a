// The setup hook: run once by the shell on the event-loop thread when the loop is ready, before
// the player window exists. Records the running player, settles plugins and guards, opens the
// window `main` on the built-in player address and starts the player's workers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "shell/application.h"
#include "shell/window.h"

namespace zq::lib {

// One string for the engine's command line, kept with the window's settings.
inline constexpr std::string_view player_browser_arguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion,"
    "IntensiveWakeUpThrottling --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows "
    "--autoplay-policy=no-user-gesture-required";

// The settings of the window `main` on the (parsed) player address.
shell::WindowSettings main_window_settings(const std::string& address);

// The text of `player.json` for this executable, process and time.
std::string player_json_text(const std::filesystem::path& exe_path, std::uint32_t pid,
                             std::uint64_t started_at);

// "invalid ZANDRELQUOVE_PLAYER_URL: {}" with the address as built in.
std::string invalid_player_url_text(std::string_view address);

// Fails only when the built-in address does not parse or the window cannot be created.
Status setup_player(shell::Application& app);

}  // namespace zq::lib
