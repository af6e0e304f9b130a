#include "page/main_window.h"

#include <atomic>

#include "page/page_watch_state.h"

namespace zq::page {
namespace {

// Written once by setup before any reader runs; the string is never freed, so a view of it
// stays valid on every thread for the life of the process.
std::atomic<const std::string*> player_url_cell{nullptr};

const std::string label{main_window_label};

}  // namespace

std::optional<MainWindow> main_window(shell::App& app) {
  if (!app.has_webview_window(label))
    return std::nullopt;
  return MainWindow{&app};
}

bool set_player_url(std::string address) {
  auto* stored = new std::string(std::move(address));
  const std::string* expected = nullptr;
  if (player_url_cell.compare_exchange_strong(expected, stored, std::memory_order_acq_rel)) {
    return true;
  }
  delete stored;
  return false;
}

std::string_view player_url() {
  const std::string* stored = player_url_cell.load(std::memory_order_acquire);
  return stored ? std::string_view(*stored) : std::string_view();
}

void reload_player_page(const MainWindow& window) {
  bool offline = lock_page_watch()->offline_since.has_value();
  if (offline) {
    navigate_to_player(window);
    return;
  }
  // A loop that no longer takes work is ending; the reload does not matter then.
  (void)window.app->run_on_webview(label, [](shell::WebView& webview) { (void)webview.reload(); });
}

void navigate_to_player(const MainWindow& window) {
  std::string address{player_url()};
  (void)window.app->run_on_webview(
      label, [address](shell::WebView& webview) { (void)webview.navigate(address); });
}

}  // namespace zq::page
