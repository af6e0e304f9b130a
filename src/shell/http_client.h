// The HTTPS client of the dashboard channel and the updater, and the one policy every download
// of the program follows: http and https only, redirects within the request's own scheme, a
// size cap on every body, a deadline that cancels its transfer. Built by the setup hook and the
// updater; any thread may send (each request uses a handle of its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"

namespace zq::shell {

// The largest bodies the program takes: far above anything a genuine service sends, low enough
// that a hostile one cannot exhaust memory or disk.
inline constexpr std::uint64_t manifest_size_cap = 256 * 1024;
inline constexpr std::uint64_t signature_size_cap = 256 * 1024;
inline constexpr std::uint64_t installer_size_cap = 512ull * 1024 * 1024;
inline constexpr std::uint64_t dashboard_answer_size_cap = 1024 * 1024;

// Redirects a request may follow at most, each within the scheme it started with.
inline constexpr long redirect_limit = 5;

struct HttpClientSettings {
  // Zero: no limit of the client's own (a request's deadline may still bound it).
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{25'000};
  // Certificate authorities (PEM) trusted beside the system's store. The shipped program has
  // none; test copies of it carry their test authority built in.
  std::string extra_authorities{};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A GET may follow redirects that keep its scheme; otherwise a redirect is the answer itself.
  bool follow_redirects = false;
  // When set, a final answer whose status lies outside 200-299 ends with its head: none of its
  // body is read, and the response holds the status and an empty body. An error page can then
  // neither take the transfer's time nor come near its size cap.
  bool body_only_on_success = false;
  // A body that passes this is refused at once.
  std::uint64_t body_size_cap = dashboard_answer_size_cap;
  // On the system's monotonic clock (which tests replace): the transfer is cancelled when it
  // passes, wherever it is.
  std::optional<platform::Instant> deadline;
  // When set, the body goes here piece by piece instead of into the response; a failure ends
  // the transfer with its text.
  std::function<Status(std::string_view piece)> body_sink;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty when the request had a body sink
};

// Why no whole answer came, for callers that tell these apart.
enum class HttpFailureKind { timed_out, cannot_connect, other };

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::other;
  // The answer's status when its head came and only its body could not be read whole.
  long status = 0;
};

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(const HttpClientSettings& settings);

  // The server's whole answer whatever its status; a failure when no answer came or its body
  // could not be read whole within the request's bounds.
  Result<HttpResponse> send(const HttpRequest& request) const;
  Result<HttpResponse> send(const HttpRequest& request, HttpFailure& failure) const;
  const HttpClientSettings& settings() const { return settings_; }

  explicit HttpClient(const HttpClientSettings& settings) : settings_(settings) {}

 private:
  HttpClientSettings settings_;
};

// The text of a body refused at its cap.
std::string size_cap_text(std::uint64_t cap);

}  // namespace zq::shell
