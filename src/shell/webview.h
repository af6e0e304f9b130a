// The web view as the system sees it, in the web view's own vocabulary: navigation and
// process-failure events, the page requests it answers by itself, navigation, reload and the
// developer protocol. Implemented over WebKitGTK by the shell and by a scripted fake in the
// tests. Touched on the event-loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace zq::shell {

// Web error statuses, numbered as the page watch's failure table counts them.
namespace web_error {
inline constexpr std::int32_t unknown = 0;
inline constexpr std::int32_t certificate_common_name_incorrect = 1;
inline constexpr std::int32_t certificate_expired = 2;
inline constexpr std::int32_t client_certificate_contains_errors = 3;
inline constexpr std::int32_t certificate_revoked = 4;
inline constexpr std::int32_t certificate_is_invalid = 5;
inline constexpr std::int32_t server_unreachable = 6;
inline constexpr std::int32_t timeout = 7;
inline constexpr std::int32_t error_http_invalid_server_response = 8;
inline constexpr std::int32_t connection_aborted = 9;
inline constexpr std::int32_t connection_reset = 10;
inline constexpr std::int32_t disconnected = 11;
inline constexpr std::int32_t cannot_connect = 12;
inline constexpr std::int32_t host_name_not_resolved = 13;
inline constexpr std::int32_t operation_canceled = 14;
inline constexpr std::int32_t redirect_failed = 15;
inline constexpr std::int32_t unexpected_error = 16;
}  // namespace web_error

// Process-failure kinds, numbered as the page watch's policy counts them.
namespace process_failed {
inline constexpr std::int32_t browser_process_exited = 0;
inline constexpr std::int32_t render_process_exited = 1;
inline constexpr std::int32_t render_process_unresponsive = 2;
inline constexpr std::int32_t frame_render_process_exited = 3;
}  // namespace process_failed

struct NavigationCompleted {
  bool is_success = false;
  std::int32_t web_error_status = web_error::unknown;
  std::optional<std::int32_t> http_status;  // known only when the main resource answered
  // The address this navigation loaded or tried to load (after redirects); empty when unknown.
  // Not the view's current address: after a load that failed before anything was shown, that
  // is still the page shown before it.
  std::string address;
  // The load was given up because nothing had come back for it (it had not committed) within
  // `load_commit_limit`; such a failure carries `web_error::timeout` as its status.
  bool unanswered = false;
};

// How long a main-frame load may go without committing (without the first answer of its
// document) before the web view gives it up and reports it as an unanswered failure: a server
// that takes the connection and never answers would otherwise leave the screen as it was.
inline constexpr std::chrono::seconds load_commit_limit{30};

struct ProcessFailed {
  std::int32_t kind = process_failed::render_process_exited;
};

// What a page asked for that would put a window of its own on the screen, or that would show
// the shell's own embedded pages without the shell having opened them. The web view answers
// each at once by itself, without a window: an alert is dismissed, a confirmation and the
// leave-page question are answered no, a prompt is cancelled (null), printing and a site's
// password question are cancelled, and the navigation does not happen.
enum class PageRequest { alert, confirm, prompt, leave_page, print, password, embedded_page };

struct PageRequestRefused {
  PageRequest request = PageRequest::alert;
  // The top-level page the web view showed when it was asked (the engine does not tell which of
  // its frames asked).
  std::string page_address;
  // Where the refused navigation led, or the site that asked for a password; empty otherwise.
  std::string target_address;
  // Counts the top-level documents the web view has shown: requests with the same number came
  // while one page load was on screen.
  std::uint64_t page_load = 0;
};

class WebView {
 public:
  using NavigationHandler = std::function<void(WebView&, const NavigationCompleted&)>;
  using ProcessFailedHandler = std::function<void(WebView&, const ProcessFailed&)>;
  using PageRequestRefusedHandler = std::function<void(WebView&, const PageRequestRefused&)>;
  using ProtocolCallback = std::function<void(Result<std::string> result_json)>;

  virtual ~WebView() = default;

  virtual Status navigate(const std::string& address) = 0;
  virtual Status navigate_to_string(const std::string& html) = 0;
  virtual Status reload() = 0;
  // Calls a developer-protocol method (such as "Page.captureScreenshot") with JSON parameters;
  // the callback runs later on the event-loop thread with the JSON result or the error text.
  virtual void call_protocol_method(const std::string& method, const std::string& parameters_json,
                                    ProtocolCallback callback) = 0;
  virtual Status add_navigation_completed(NavigationHandler handler) = 0;
  virtual Status add_process_failed(ProcessFailedHandler handler) = 0;
  // Told after the web view has answered the request; the handler cannot change the answer.
  virtual Status add_page_request_refused(PageRequestRefusedHandler handler) = 0;
};

}  // namespace zq::shell
