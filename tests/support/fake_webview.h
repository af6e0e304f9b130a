// A scripted stand-in for the web view: records what the code under test asks of it and lets
// the test raise navigation-completed, process-failed and page-request-refused events. Like the
// real one it is only touched on the "event-loop" thread, which in the tests is the test's own
// thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/webview.h"

namespace zq::test_support {

class FakeWebView : public shell::WebView {
 public:
  struct ProtocolCall {
    std::string method;
    std::string parameters_json;
    ProtocolCallback callback;
  };

  // --- what the code under test sees -------------------------------------------------------
  Status navigate(const std::string& address) override {
    calls.push_back("navigate " + address);
    navigations.push_back(address);
    if (navigate_failure)
      return Failure{*navigate_failure};
    return {};
  }
  Status navigate_to_string(const std::string& html) override {
    calls.push_back("navigate_to_string");
    pages_shown.push_back(html);
    if (navigate_to_string_failure)
      return Failure{*navigate_to_string_failure};
    return {};
  }
  Status reload() override {
    calls.push_back("reload");
    ++reloads;
    if (reload_failure)
      return Failure{*reload_failure};
    return {};
  }
  void call_protocol_method(const std::string& method, const std::string& parameters_json,
                            ProtocolCallback callback) override {
    calls.push_back("protocol " + method);
    protocol_calls.push_back({method, parameters_json, std::move(callback)});
  }
  Status add_navigation_completed(NavigationHandler handler) override {
    if (navigation_registration_failure)
      return Failure{*navigation_registration_failure};
    navigation_handlers.push_back(std::move(handler));
    return {};
  }
  Status add_process_failed(ProcessFailedHandler handler) override {
    if (process_registration_failure)
      return Failure{*process_registration_failure};
    process_failed_handlers.push_back(std::move(handler));
    return {};
  }
  Status add_page_request_refused(PageRequestRefusedHandler handler) override {
    if (refused_registration_failure)
      return Failure{*refused_registration_failure};
    refused_handlers.push_back(std::move(handler));
    return {};
  }

  // --- what the test drives -----------------------------------------------------------------
  // Raises the event on every registered handler, in registration order.
  void complete_navigation(const shell::NavigationCompleted& completed) {
    for (auto& handler : navigation_handlers)
      handler(*this, completed);
  }
  // A load of `address` that ends as given.
  void complete_load(const std::string& address, bool is_success, std::int32_t web_error_status,
                     std::optional<std::int32_t> http_status = std::nullopt) {
    complete_navigation({is_success, web_error_status, http_status, address});
  }
  void fail_process(std::int32_t kind) {
    for (auto& handler : process_failed_handlers)
      handler(*this, shell::ProcessFailed{kind});
  }
  // The web view has answered a page's request by itself.
  void refuse_page_request(const shell::PageRequestRefused& refused) {
    for (auto& handler : refused_handlers)
      handler(*this, refused);
  }

  std::vector<std::string> calls;  // every request in order: "navigate <address>", "reload", ...
  std::vector<std::string> navigations;
  std::vector<std::string> pages_shown;
  int reloads = 0;
  std::vector<ProtocolCall> protocol_calls;

  std::optional<std::string> navigate_failure;
  std::optional<std::string> navigate_to_string_failure;
  std::optional<std::string> reload_failure;
  std::optional<std::string> navigation_registration_failure;
  std::optional<std::string> process_registration_failure;
  std::optional<std::string> refused_registration_failure;

  std::vector<NavigationHandler> navigation_handlers;
  std::vector<ProcessFailedHandler> process_failed_handlers;
  std::vector<PageRequestRefusedHandler> refused_handlers;
};

}  // namespace zq::test_support
