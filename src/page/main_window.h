// The one way to reach the window `main` and its page: the lookup, the player page address set
// once by setup, and the reload and navigation that every reload goes through. Any thread; the
// web view itself is touched only by the closures these post to the event loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace zq::page {

inline constexpr std::string_view main_window_label = "main";

// A copyable handle on the window `main`; holding one keeps nothing alive. The application
// outlives every handle (it lives until the process ends).
struct MainWindow {
  shell::App* app = nullptr;
};

// Nothing when the application has no plain web-view window labelled `main`.
std::optional<MainWindow> main_window(shell::App& app);

// Stores the player page address; only the first call counts (false for any later one).
bool set_player_url(std::string address);
// The stored address; empty until it is set.
std::string_view player_url();

// While the offline page shows, goes back to the player page; otherwise reloads.
void reload_player_page(const MainWindow& window);
void navigate_to_player(const MainWindow& window);

}  // namespace zq::page
