#include "shell/webkit/failure_mapping.h"

namespace zq::shell::webkit {

std::int32_t web_error_status_from(const GError* error) {
  if (error == nullptr)
    return web_error::unknown;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return web_error::operation_canceled;
      case WEBKIT_NETWORK_ERROR_TRANSPORT:
        return web_error::cannot_connect;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        return web_error::unexpected_error;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        return web_error::unexpected_error;
      default:
        return web_error::unknown;
    }
  }
  if (error->domain == G_RESOLVER_ERROR)
    return web_error::host_name_not_resolved;
  if (error->domain == G_TLS_ERROR)
    return web_error::certificate_is_invalid;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_TIMED_OUT:
        return web_error::timeout;
      case G_IO_ERROR_CONNECTION_REFUSED:
        return web_error::cannot_connect;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return web_error::server_unreachable;
      case G_IO_ERROR_CONNECTION_CLOSED:
        return web_error::connection_aborted;
      case G_IO_ERROR_CANCELLED:
        return web_error::operation_canceled;
      default:
        return web_error::unknown;
    }
  }
  if (error->domain == WEBKIT_POLICY_ERROR)
    return web_error::operation_canceled;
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
  // The engine's only separate process that a page can lose is its web (renderer) process.
  return process_failed::render_process_exited;
}

NavigationCompleted navigation_completed_from(std::optional<std::int32_t> web_error_status,
                                              std::optional<std::int32_t> http_status) {
  NavigationCompleted completed;
  completed.is_success = !web_error_status.has_value();
  completed.web_error_status = web_error_status.value_or(web_error::unknown);
  completed.http_status = http_status;
  return completed;
}

}  // namespace zq::shell::webkit
