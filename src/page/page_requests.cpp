#include "page/page_requests.h"

#include <memory>

#include "shell/url_pattern.h"
#include "state/log_file.h"

namespace zq::page {
namespace {

// What the request was and what the web view did about it, around the page's address.
struct RequestTexts {
  std::string_view asked;
  std::string_view answered;
};

RequestTexts texts_of(shell::PageRequest request) {
  using shell::PageRequest;
  switch (request) {
    case PageRequest::alert:
      return {"a page asked for an alert", "dismissed without a window"};
    case PageRequest::confirm:
      return {"a page asked for a confirmation", "answered no without a window"};
    case PageRequest::prompt:
      return {"a page asked for a text", "cancelled without a window"};
    case PageRequest::leave_page:
      return {"a page asked whether to leave it", "answered no without a window"};
    case PageRequest::print:
      return {"a page asked to print", "refused without a window"};
    case PageRequest::password:
      return {"a page asked for a password", "cancelled without a window"};
    case PageRequest::embedded_page:
      return {"a page tried to open the shell's own page", "refused"};
  }
  return {"a page asked for a window", "refused"};
}

// Cut after a whole UTF-8 character: a continuation byte never starts the part left out.
std::size_t cut_point(std::string_view text, std::size_t limit) {
  std::size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80)
    --at;
  return at;
}

}  // namespace

std::string address_for_log(std::string_view address) {
  const bool cut = address.size() > max_logged_address_bytes;
  if (cut)
    address = address.substr(0, cut_point(address, max_logged_address_bytes));
  std::string line;
  line.reserve(address.size() + 3);
  static constexpr char hex[] = "0123456789abcdef";
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      line += "\\x";
      line += hex[byte >> 4];
      line += hex[byte & 0xf];
    } else {
      line += c;
    }
  }
  if (cut)
    line += "...";
  return line;
}

bool is_player_page(std::string_view address) {
  auto pattern = shell::url_pattern_from_constructor_string(player_url());
  return pattern && shell::url_pattern_matches(pattern.value(), address);
}

std::string refusal_log_line(const shell::PageRequestRefused& refused, bool back_to_player) {
  const RequestTexts texts = texts_of(refused.request);
  std::string line(texts.asked);
  if (!refused.target_address.empty()) {
    line += refused.request == shell::PageRequest::password ? " for " : " ";
    line += address_for_log(refused.target_address);
  }
  line += " at " + address_for_log(refused.page_address) + " - ";
  line += texts.answered;
  if (back_to_player)
    line += ", back to the player page";
  return line;
}

void on_page_request_refused(const MainWindow& window, RefusalsLogged& logged,
                             const shell::PageRequestRefused& refused) {
  if (refused.page_load != logged.page_load) {
    logged.page_load = refused.page_load;
    logged.requests.clear();
  }
  // A page that asks again and again gets the same answer each time, and one line.
  if (!logged.requests.insert(refused.request).second)
    return;
  const bool back_to_player =
      refused.request == shell::PageRequest::embedded_page && !is_player_page(refused.page_address);
  state::kiosk_log(refusal_log_line(refused, back_to_player));
  // The refused page stays where it was; when that is not the player page (a page of another
  // origin that took the window), the player page comes back as after any failed load.
  if (back_to_player)
    navigate_to_player(window);
}

Status watch_page_requests(const MainWindow& window, shell::WebView& webview) {
  auto logged = std::make_shared<RefusalsLogged>();
  return webview.add_page_request_refused(
      [window, logged](shell::WebView&, const shell::PageRequestRefused& refused) {
        on_page_request_refused(window, *logged, refused);
      });
}

}  // namespace zq::page
