// Failed loads of the player page: the navigation handler and its offline episode, the built-in
// offline page, the two quick retries and the five-second ticker that keeps the liveness record
// fresh meanwhile. Handlers run on the event-loop thread; retries and the ticker on their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "page/main_window.h"
#include "platform/clock.h"
#include "shell/app.h"
#include "shell/webview.h"

namespace zq::page {

// Which of the two offline pages to show: the network is down, or the service answered badly.
enum class OfflineVariant { network, service };

struct FailureLabel {
  std::string text;
  OfflineVariant variant = OfflineVariant::network;
  bool operator==(const FailureLabel&) const = default;
};

inline constexpr std::chrono::seconds offline_tick_interval{5};

// How a failed navigation is named in the log, and which offline page it gets.
FailureLabel failure_label(const shell::NavigationCompleted& completed);

// The offline page with the player page address, the failed-load count and the variant's texts.
std::string render_offline_page(std::uint32_t failures, OfflineVariant variant);
// The same for a given address (`render_offline_page` passes `player_url`).
std::string render_offline_page_for(std::string_view address, std::uint32_t failures,
                                    OfflineVariant variant);

// Registers the navigation, the process-failure and the refused-request handlers on the web view
// of `main`.
void install_page_watch(const MainWindow& window, shell::WebView& webview);
void on_navigation_completed(const MainWindow& window, shell::WebView& sender,
                             const shell::NavigationCompleted& completed);

// Body of a quick-retry thread: after the delay, back to the player page if still offline.
void retry_after_offline(MainWindow window, platform::Duration delay);

// One pass of the ticker: sleeps 5 s, then, while offline, has the event loop write the
// liveness record (so a hung loop still lets the supervisor see a stale one).
void offline_tick(shell::App& app);
// Body of the ticker thread, for the life of the process.
[[noreturn]] void offline_ticker(shell::App& app);

}  // namespace zq::page
