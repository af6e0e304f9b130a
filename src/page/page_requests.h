// What pages ask of the player window that the web view answers by itself, without a window
// (page dialogs, printing, a site's password question, the shell's own embedded pages): one log
// line per kind and page load, and the player page brought back when a refused navigation left
// the window on a page of another origin. Event-loop thread, like the web view's other events.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "page/main_window.h"
#include "platform/result.h"
#include "shell/webview.h"

namespace zq::page {

// The kinds already logged during one page load of the window.
struct RefusalsLogged {
  std::uint64_t page_load = 0;
  std::set<shell::PageRequest> requests;
};

// An address from a page as it goes into a log line: control characters escaped, so that it
// stays one line, and at most `max_logged_address_bytes` of it.
inline constexpr std::size_t max_logged_address_bytes = 300;
std::string address_for_log(std::string_view address);

// Whether the address is a page of the player page's origin, by the rule that grants it the
// page commands.
bool is_player_page(std::string_view address);

// The log line of one refused request; `back_to_player` when the player page is being brought
// back.
std::string refusal_log_line(const shell::PageRequestRefused& refused, bool back_to_player);

void on_page_request_refused(const MainWindow& window, RefusalsLogged& logged,
                             const shell::PageRequestRefused& refused);

// Registers `on_page_request_refused` on the web view of `main`, with a record of its own.
Status watch_page_requests(const MainWindow& window, shell::WebView& webview);

}  // namespace zq::page
