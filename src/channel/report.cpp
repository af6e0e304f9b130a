/*
 * Builds and sends one status report and reads the dashboard's answer. report_status gathers
 * health, free space, version, page state and, when asked, the log tail into a StatusReport. It
 * serialises that with status_report_json, wraps it with status_request and sends it. The HTTP
 * status then moves the reporting_ok flag through the two log_report_*_once functions, and a 2xx
 * body goes through parse_answer and read_answer. Only changes of reporting_ok reach the log, so a
 * dashboard that stays unreachable adds no line per pass.
 */
#include "channel/report.h"

#include <atomic>

#include "channel/silence.h"
#include "device/device_facts.h"
#include "page/heartbeat.h"
#include "shell/url_pattern.h"
#include "state/clock.h"
#include "state/log_file.h"
#include "state/log_tail.h"
#include "state/strict_json.h"

namespace zq::channel {
namespace {

// How long a page that has never sent a heartbeat may stay silent before it is reported as not
// alive.
constexpr std::uint64_t unknown_page_grace_ms = 30'000;

// Starts false, so the first successful report is logged and failures before any success are not.
std::atomic<bool> reporting_ok{false};

std::string reason_of(shell::HttpFailureKind kind) {
  switch (kind) {
    case shell::HttpFailureKind::timed_out:
      return "timed out";
    case shell::HttpFailureKind::cannot_connect:
      return "cannot connect";
    case shell::HttpFailureKind::other:
      // Any other kind falls through to the generic reason below.
      break;
  }
  return "request failed";
}

// A header value may hold tab but no other control character: anything else could end the
// header and start another.
bool fits_header_value(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return false;
  }
  return true;
}

std::optional<Answer> read_answer(const nlohmann::json& value) {
  if (!value.is_object())
    return std::nullopt;
  Answer answer;
  // Absent members keep their defaults: no commands, no log wanted. A present member of the wrong
  // type rejects the whole answer, and so does one non-string command, as in
  // {"commands":["reload",1]}; no part of a malformed list is carried out. Other members are
  // ignored.
  if (auto commands = value.find("commands"); commands != value.end()) {
    if (!commands->is_array())
      return std::nullopt;
    for (const nlohmann::json& command : *commands) {
      if (!command.is_string())
        return std::nullopt;
      answer.commands.push_back(command.get<std::string>());
    }
  }
  if (auto wants_log = value.find("wantsLog"); wants_log != value.end()) {
    if (!wants_log->is_boolean())
      return std::nullopt;
    answer.wants_log = wants_log->get<bool>();
  }
  return answer;
}

}  // namespace

std::optional<bool> page_alive(std::uint64_t heartbeat_ms, std::uint64_t since, std::uint64_t now) {
  if (heartbeat_ms != 0)
    return page_is_beating(heartbeat_ms, now);
  // Example: with no heartbeat, since 1000 and now 40000, 39000 ms have elapsed, which is at least
  // 30000, so the result is false. At now 20000, or with since 0, the state is unknown and
  // pageAlive is left out.
  if (since != 0 && elapsed_ms(now, since) >= unknown_page_grace_ms)
    return false;
  return std::nullopt;
}

std::string status_report_json(const StatusReport& report) {
  nlohmann::ordered_json json;
  json["shellVersion"] = report.shell_version;
  if (report.page_alive)
    json["pageAlive"] = *report.page_alive;
  json["recoveries"] = report.health.recoveries;
  if (report.free_disk_bytes >= 0)
    json["freeDiskBytes"] = report.free_disk_bytes;
  if (report.health.last_crash && report.health.last_crash_at) {
    json["lastCrash"] = *report.health.last_crash;
    json["lastCrashAt"] = *report.health.last_crash_at;
  }
  if (report.log) {
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    // Only the first report_log_lines entries are sent.
    for (std::size_t i = 0; i < report.log->size() && i < report_log_lines; ++i)
      lines.push_back((*report.log)[i]);
    json["log"] = std::move(lines);
  }
  // The replace handler turns invalid UTF-8 in any string into U+FFFD instead of throwing, so one
  // bad log line cannot stop the report.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Answer> parse_answer(std::string_view body) {
  // The strict reader also refuses a member given twice, which a lenient parser would hide.
  std::optional<nlohmann::json> value = state::parse_strict_json(body);
  if (!value)
    return std::nullopt;
  // {"data":{"commands":["reload"]}} is read from its data member. When data is missing or not an
  // object, the top level itself is read.
  if (value->is_object()) {
    if (auto data = value->find("data"); data != value->end() && data->is_object())
      return read_answer(*data);
  }
  return read_answer(*value);
}

Result<shell::HttpRequest> status_request(const Credentials& credentials, std::string body) {
  if (!fits_header_value(credentials.token))
    return Failure{"the token cannot be sent in a header"};
  auto parsed = shell::parse_absolute_url(credentials.api_url + std::string(status_path));
  if (!parsed)
    return Failure{"the dashboard address is not a valid address"};
  // The parser may read the text otherwise than its "https://" start suggests; only what it
  // resolves to counts for where the token goes.
  if (parsed.value().scheme != "https" || parsed.value().host.empty())
    return Failure{"the dashboard address is not an https address"};
  shell::HttpRequest request;
  request.method = "POST";
  request.url = parsed.value().text;
  request.headers = {{"Authorization", "Bearer " + credentials.token},
                     {"Content-Type", "application/json"}};
  request.body = std::move(body);
  // Without redirects, the bearer token is only sent to the address checked above.
  request.follow_redirects = false;
  request.body_size_cap = shell::dashboard_answer_size_cap;
  return request;
}

void log_report_failure_once(std::string_view reason) {
  if (reporting_ok.exchange(false))
    state::kiosk_log("shell channel: report failed (" + std::string(reason) + ")");
}

void log_report_success_once() {
  if (!reporting_ok.exchange(true))
    state::kiosk_log("shell channel: reporting to the dashboard");
}

std::optional<Answer> report_status(shell::App& app, const Credentials& credentials,
                                    const shell::HttpClient& client, std::uint64_t since,
                                    bool with_log) {
  StatusReport report;
  report.health = state::health_snapshot();
  report.free_disk_bytes = device::free_disk_bytes();
  report.shell_version = app.package_version();
  report.page_alive = page_alive(page::page_heartbeat_ms.load(), since, state::now_ms());
  if (with_log)
    report.log = state::read_log_tail();

  auto request = status_request(credentials, status_report_json(report));
  if (!request) {
    log_report_failure_once("request failed");
    return std::nullopt;
  }
  shell::HttpFailure failure;
  auto response = client.send(request.value(), failure);
  // An answer whose head came but whose body could not be read whole (too large, cut off) is
  // still an answer: its status counts, and it carries no commands.
  const long status = response ? response.value().status : failure.status;
  // Status 0 means no response head arrived, so the failure kind supplies the reason.
  if (status == 0) {
    log_report_failure_once(reason_of(failure.kind));
    return std::nullopt;
  }
  if (status < 200 || status > 299) {
    log_report_failure_once("HTTP " + std::to_string(status));
    return std::nullopt;
  }
  // A 2xx counts as success even when its body could not be read; such a response yields no
  // answer.
  log_report_success_once();
  if (!response)
    return std::nullopt;
  return parse_answer(response.value().body);
}

}  // namespace zq::channel
