// The status report to the dashboard and its answer: the report's JSON, the request with the
// bearer token, the failure reasons, the reporting flag whose changes alone are logged, and the
// reading of the answer. Runs on the dashboard channel task, one report at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel/credentials.h"
#include "platform/result.h"
#include "shell/app.h"
#include "shell/http_client.h"
#include "state/health.h"

namespace zq::channel {

inline constexpr std::string_view status_path = "/player/shell/status";
inline constexpr std::size_t report_log_lines = 200;

// What one report says, gathered before it is written.
struct StatusReport {
  std::string shell_version;
  std::optional<bool> page_alive;
  state::HealthSnapshot health;
  std::int64_t free_disk_bytes = -1;  // below 0: unknown, left out
  std::optional<std::vector<std::string>> log;
};

struct Answer {
  std::vector<std::string> commands;
  bool wants_log = false;
  bool operator==(const Answer&) const = default;
};

// Whether the page is beating, silent, or not known yet (nothing), from the last heartbeat
// (0 = none) and the current silence start (0 = none).
std::optional<bool> page_alive(std::uint64_t heartbeat_ms, std::uint64_t since, std::uint64_t now);

// Compact JSON with the members in protocol order; the members left out are not sent as null.
std::string status_report_json(const StatusReport& report);

// The answer of a 2xx body: its `data` member when that is an object, else the whole body;
// nothing when the body is not JSON or not a valid answer.
std::optional<Answer> parse_answer(std::string_view body);

// The request for the credentials: "https" to the apiUrl's host only, the token in the header.
// A failure when the address does not parse as https or the token cannot be a header value.
Result<shell::HttpRequest> status_request(const Credentials& credentials, std::string body);

// Records a failed report; logs only when the previous one had succeeded.
void log_report_failure_once(std::string_view reason);
// Records a successful report; logs only when the previous one had not succeeded.
void log_report_success_once();

// One report; nothing when no usable answer came.
std::optional<Answer> report_status(shell::App& app, const Credentials& credentials,
                                    const shell::HttpClient& client, std::uint64_t since,
                                    bool with_log);

}  // namespace zq::channel
