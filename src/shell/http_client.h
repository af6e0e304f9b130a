// The HTTPS client of the dashboard channel and the updater: one request at a time per call,
// the system's certificate store, a connect limit and a limit for the whole request. Built once
// by the setup hook; any thread may send (each request uses a handle of its own).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace zq::shell {

struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{25'000};
  // Certificate authorities to trust instead of the system's store (loopback test servers).
  std::optional<std::filesystem::path> certificate_authorities{};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A request that carries a secret for one origin answers a redirect itself rather than
  // following it somewhere else.
  bool follow_redirects = true;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Why no answer came, for callers that tell these apart.
enum class HttpFailureKind { timed_out, cannot_connect, other };

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(const HttpClientSettings& settings);

  // The server's answer whatever its status; a failure only when no answer came.
  Result<HttpResponse> send(const HttpRequest& request) const;
  Result<HttpResponse> send(const HttpRequest& request, HttpFailureKind& failure_kind) const;
  const HttpClientSettings& settings() const { return settings_; }

  explicit HttpClient(const HttpClientSettings& settings) : settings_(settings) {}

 private:
  HttpClientSettings settings_;
};

}  // namespace zq::shell
