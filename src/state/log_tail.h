// The log tail shown to the page and sent to the dashboard: both logs read back, merged by time
// and the newest 200 lines given with local times. Read only, no lock; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::state {

inline constexpr std::size_t log_tail_lines = 200;

struct LogEntry {
  std::uint64_t stamp = 0;
  std::string text;
  bool operator==(const LogEntry&) const = default;
};

// The stamp and text of one line of either log ("42 text" or "[42] text"); nothing when the line
// has no stamp. The line must be valid UTF-8.
std::optional<LogEntry> parse_log_line(std::string_view line);

// The entries of one log's bytes in file order: lossy UTF-8, split at line feeds with one
// carriage return before each removed, lines without a stamp dropped.
std::vector<LogEntry> log_entries(std::string_view bytes);

// Merges `kiosk.log` entries and `watchdog.log` entries by stamp (equal stamps keep the
// kiosk.log line first) and keeps the newest 200 as tail lines, oldest first.
std::vector<std::string> tail_lines(std::vector<LogEntry> kiosk, std::vector<LogEntry> watchdog);

// The tail of the two logs in the `watchdog` folder; empty without a data directory.
std::vector<std::string> read_log_tail();

// "MM-DD hh:mm:ss" in local time, or the UTC fallback when the local conversion fails.
std::string log_time_text(std::uint64_t ms);
// The UTC fallback: "MM-DD hh:mm:ssZ"; works for every value.
std::string format_log_time(std::uint64_t ms);

// The answer of the `read_log` page command: the JSON array of the tail lines.
std::string read_log_json();

}  // namespace zq::state
