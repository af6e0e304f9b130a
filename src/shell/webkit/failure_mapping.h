// How the engine's load errors and process terminations read in the web view's vocabulary (web
// error statuses, process-failure kinds). Called by the WebKitGTK web view on the event-loop
// thread when it reports a finished navigation or a failed process.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>

#include "shell/webview.h"

namespace zq::shell::webkit {

std::int32_t web_error_status_from(const GError* error);
std::int32_t web_error_status_from_tls(GTlsCertificateFlags errors);
std::int32_t process_failed_kind_from(WebKitWebProcessTerminationReason reason);
// The web process stopped answering (false) or answers again (true, which reports nothing).
std::optional<ProcessFailed> process_failed_from_responsiveness(bool responsive);

// The report of one finished main-frame navigation of `address`: `web_error_status` when the
// load failed, otherwise the main resource's HTTP status (nothing when it was not fetched over
// HTTP).
NavigationCompleted navigation_completed_from(std::optional<std::int32_t> web_error_status,
                                              std::optional<std::int32_t> http_status,
                                              std::string address);
// The report of a main-frame load of `address` given up for not committing in time.
NavigationCompleted unanswered_navigation(std::string address);

}  // namespace zq::shell::webkit
