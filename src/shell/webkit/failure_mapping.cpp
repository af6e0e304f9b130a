#include "shell/webkit/failure_mapping.h"

#include <libsoup/soup.h>

#include <utility>

namespace zq::shell::webkit {
namespace {

std::int32_t from_network_error(int code) {
  switch (code) {
    case WEBKIT_NETWORK_ERROR_CANCELLED:
      return web_error::operation_canceled;
    case WEBKIT_NETWORK_ERROR_TRANSPORT:
      return web_error::cannot_connect;
    case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
    case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
      return web_error::unexpected_error;
    default:
      return web_error::unknown;
  }
}

// Only a load that another load or a download replaced was cancelled; a policy that refuses
// the page (a type the engine cannot show, a restricted port) leaves the screen without it, so
// it must count as a failed load and get the offline page with its retries.
std::int32_t from_policy_error(int code) {
  if (code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return web_error::operation_canceled;
  }
  return web_error::unexpected_error;
}

std::int32_t from_io_error(int code) {
  switch (code) {
    case G_IO_ERROR_TIMED_OUT:
      return web_error::timeout;
    case G_IO_ERROR_CONNECTION_REFUSED:
      return web_error::cannot_connect;
    case G_IO_ERROR_HOST_NOT_FOUND:
      return web_error::host_name_not_resolved;
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NEED_AUTH:
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
      return web_error::server_unreachable;
    case G_IO_ERROR_CONNECTION_CLOSED:  // also a reset by the peer
      return web_error::connection_reset;
    case G_IO_ERROR_NOT_CONNECTED:
      return web_error::disconnected;
    case G_IO_ERROR_CANCELLED:
      return web_error::operation_canceled;
    default:
      return web_error::unknown;
  }
}

std::int32_t from_tls_error(int code) {
  if (code == G_TLS_ERROR_CERTIFICATE_REQUIRED)
    return web_error::client_certificate_contains_errors;
  return web_error::certificate_is_invalid;
}

std::int32_t from_session_error(int code) {
  switch (code) {
    case SOUP_SESSION_ERROR_PARSING:
    case SOUP_SESSION_ERROR_ENCODING:
      return web_error::error_http_invalid_server_response;
    case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
    case SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION:
    case SOUP_SESSION_ERROR_REDIRECT_BAD_URI:
      return web_error::redirect_failed;
    default:
      return web_error::unexpected_error;
  }
}

}  // namespace

std::int32_t web_error_status_from(const GError* error) {
  if (error == nullptr)
    return web_error::unknown;
  if (error->domain == WEBKIT_NETWORK_ERROR)
    return from_network_error(error->code);
  if (error->domain == WEBKIT_POLICY_ERROR)
    return from_policy_error(error->code);
  if (error->domain == G_IO_ERROR)
    return from_io_error(error->code);
  if (error->domain == G_RESOLVER_ERROR)
    return web_error::host_name_not_resolved;
  if (error->domain == G_TLS_ERROR)
    return from_tls_error(error->code);
  if (error->domain == SOUP_SESSION_ERROR)
    return from_session_error(error->code);
  return web_error::unknown;
}

std::int32_t web_error_status_from_tls(GTlsCertificateFlags errors) {
  if (errors & G_TLS_CERTIFICATE_BAD_IDENTITY)
    return web_error::certificate_common_name_incorrect;
  if (errors & G_TLS_CERTIFICATE_EXPIRED)
    return web_error::certificate_expired;
  if (errors & G_TLS_CERTIFICATE_REVOKED)
    return web_error::certificate_revoked;
  return web_error::certificate_is_invalid;
}

std::int32_t process_failed_kind_from(WebKitWebProcessTerminationReason) {
  // A crash, the memory limit and a termination we asked for all leave the page without its
  // renderer. The engine's other processes (network, GPU) are restarted by the engine itself
  // and never reported, and there are no separate frame renderers.
  return process_failed::render_process_exited;
}

std::optional<ProcessFailed> process_failed_from_responsiveness(bool responsive) {
  if (responsive)
    return std::nullopt;
  return ProcessFailed{process_failed::render_process_unresponsive};
}

NavigationCompleted navigation_completed_from(std::optional<std::int32_t> web_error_status,
                                              std::optional<std::int32_t> http_status,
                                              std::string address) {
  NavigationCompleted completed;
  completed.address = std::move(address);
  completed.is_success = !web_error_status.has_value();
  completed.web_error_status = web_error_status.value_or(web_error::unknown);
  completed.http_status = http_status;
  return completed;
}

NavigationCompleted unanswered_navigation(std::string address) {
  NavigationCompleted completed =
      navigation_completed_from(web_error::timeout, std::nullopt, std::move(address));
  completed.unanswered = true;
  return completed;
}

}  // namespace zq::shell::webkit
