// How the engine's load errors and process events reach the page watch's failure table.
#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include "page/offline.h"
#include "shell/webkit/failure_mapping.h"

namespace zq::shell::webkit {
namespace {

// One row of the load-error table: the GLib error domain and code fed in, the web error status
// expected out, and the label that status gets.
struct ErrorCase {
  GQuark domain;
  int code;
  std::int32_t status;
  const char* label;  // what the page watch logs for it ("" where it is ignored)
};

TEST(FailureMapping, LoadErrorsBecomeWebErrorStatuses) {
  // The rows cover resolver, I/O, TLS, libsoup session, WebKit policy and WebKit network errors.
  // An unrecognised domain, or an unlisted code in a known domain, falls through to status 0,
  // which is labelled as an unknown network error.
  const std::vector<ErrorCase> cases = {
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, 13, "host name not resolved"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, 13, "host name not resolved"},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, 13, "host name not resolved"},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 12, "cannot connect"},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, 12, "cannot connect"},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, 7, "timed out"},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, 6, "server unreachable"},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, 6, "server unreachable"},
      {G_IO_ERROR, G_IO_ERROR_PROXY_FAILED, 6, "server unreachable"},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, 10, "connection lost"},
      {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, 11, "connection lost"},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, 5, "certificate problem"},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, 5, "certificate problem"},
      {G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, 3, "certificate problem"},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, 8, "error 8"},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, 15, "error 15"},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_REDIRECT_BAD_URI, 15, "error 15"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, 16, "error 16"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, 16, "error 16"},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, 16, "error 16"},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, 0, "unknown network error"},
      {G_IO_ERROR, G_IO_ERROR_FAILED, 0, "unknown network error"},
      {g_quark_from_static_string("some-other-error-quark"), 7, 0, "unknown network error"},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, 14, ""},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, 14, ""},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, 14, ""},
  };
  for (const ErrorCase& c : cases) {
    // Each case gets its own error object, freed as soon as its status has been read.
    GError* error = g_error_new_literal(c.domain, c.code, "test");
    const std::int32_t status = web_error_status_from(error);
    g_error_free(error);
    EXPECT_EQ(status, c.status) << g_quark_to_string(c.domain) << " " << c.code;
    // Cancellations have no label to check because the page watch ignores them, which is why their
    // rows carry an empty label.
    if (status != web_error::operation_canceled) {
      // With no HTTP status given, the label depends only on the web error status.
      EXPECT_EQ(page::failure_label(navigation_completed_from(status, std::nullopt, "")).text,
                c.label)
          << g_quark_to_string(c.domain) << " " << c.code;
    }
  }
  // A null error maps to the unknown status rather than to a cancellation.
  EXPECT_EQ(web_error_status_from(nullptr), web_error::unknown);
}

// Each certificate flag maps to a status. When several flags are set, bad identity takes
// precedence: the combined case returns 1, not the 5 of an unknown authority.
TEST(FailureMapping, CertificateFlags) {
  EXPECT_EQ(web_error_status_from_tls(G_TLS_CERTIFICATE_BAD_IDENTITY), 1);
  EXPECT_EQ(web_error_status_from_tls(G_TLS_CERTIFICATE_EXPIRED), 2);
  EXPECT_EQ(web_error_status_from_tls(G_TLS_CERTIFICATE_REVOKED), 4);
  EXPECT_EQ(web_error_status_from_tls(G_TLS_CERTIFICATE_UNKNOWN_CA), 5);
  EXPECT_EQ(web_error_status_from_tls(G_TLS_CERTIFICATE_NOT_ACTIVATED), 5);
  EXPECT_EQ(web_error_status_from_tls(static_cast<GTlsCertificateFlags>(
                G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY)),
            1);
}

// A crash, the memory limit and an API termination all map to one kind, so the page watch cannot
// tell them apart.
TEST(FailureMapping, EveryRendererEndIsARendererFailure) {
  for (auto reason : {WEBKIT_WEB_PROCESS_CRASHED, WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT,
                      WEBKIT_WEB_PROCESS_TERMINATED_BY_API}) {
    EXPECT_EQ(process_failed_kind_from(reason), process_failed::render_process_exited);
  }
}

// Regaining responsiveness yields no event; only the loss of it becomes an unresponsive failure.
TEST(FailureMapping, OnlyLosingResponsivenessIsReported) {
  std::optional<ProcessFailed> lost = process_failed_from_responsiveness(false);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->kind, process_failed::render_process_unresponsive);
  EXPECT_FALSE(process_failed_from_responsiveness(true));
}

// A load given a web error status is a failure. A load given an HTTP status counts as a success
// here, even with 503; failure_label is what still turns that 503 into an HTTP label.
TEST(FailureMapping, AFinishedLoadCarriesItsStatusAndAddress) {
  NavigationCompleted failed = navigation_completed_from(12, std::nullopt, "http://a.invalid/");
  EXPECT_FALSE(failed.is_success);
  EXPECT_EQ(failed.web_error_status, 12);
  EXPECT_EQ(failed.address, "http://a.invalid/");
  NavigationCompleted answered = navigation_completed_from(std::nullopt, 503, "http://b/");
  EXPECT_TRUE(answered.is_success);
  EXPECT_EQ(answered.http_status, 503);
  EXPECT_EQ(answered.address, "http://b/");
  EXPECT_EQ(page::failure_label(answered).text, "HTTP 503");
}

// A load stopped at its commit limit becomes a timeout flagged unanswered, with no HTTP status.
// The flag gives it its own label under the network variant.
TEST(FailureMapping, ALoadGivenUpAtItsCommitLimitIsAnUnansweredNetworkFailure) {
  NavigationCompleted given_up = unanswered_navigation("http://stalled.invalid/");
  EXPECT_FALSE(given_up.is_success);
  EXPECT_TRUE(given_up.unanswered);
  // Never the cancellation that stopping the load causes: that one would be ignored.
  EXPECT_EQ(given_up.web_error_status, web_error::timeout);
  EXPECT_FALSE(given_up.http_status);
  EXPECT_EQ(given_up.address, "http://stalled.invalid/");
  EXPECT_EQ(page::failure_label(given_up),
            (page::FailureLabel{"the player page did not answer", page::OfflineVariant::network}));
  // An ordinary timeout status never sets the unanswered flag; only unanswered_navigation does.
  EXPECT_FALSE(navigation_completed_from(web_error::timeout, std::nullopt, "http://x/").unanswered);
}

}  // namespace
}  // namespace zq::shell::webkit
