/*
 * Reads both logs back as the tail: each log's bytes are decoded, split at line feeds and parsed
 * into stamped entries, the two lists are merged by stamp and cut to the newest log_tail_lines,
 * and each stamp becomes a local time, or UTC when that fails. read_log_json wraps the lines as a
 * JSON array.
 */
#include "state/log_tail.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/clock.h"
#include "state/log_read.h"
#include "state/paths.h"
#include "state/strict_json.h"
#include "state/text.h"

namespace zq::state {
namespace {

// Milliseconds between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t epoch_difference_ms = 11'644'473'600'000;
// log_time_text hands local_calendar_time the time in these tenth-microsecond units since 1601.
constexpr std::uint64_t units_per_ms = 10'000;

std::string time_text(unsigned month, unsigned day, unsigned hour, unsigned minute,
                      unsigned second) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u-%02u %02u:%02u:%02u", month, day, hour, minute, second);
  return text;
}

}  // namespace

// Any run of leading '[' is dropped and the stamp runs to the first space or ']': "[42] text" and
// "42 text" both give 42 and "text", while "42" alone gives nothing.
std::optional<LogEntry> parse_log_line(std::string_view line) {
  const std::size_t first = line.find_first_not_of('[');
  line.remove_prefix(first == std::string_view::npos ? line.size() : first);
  const std::size_t delimiter = line.find_first_of(" ]");
  if (delimiter == std::string_view::npos)
    return std::nullopt;
  std::optional<std::uint64_t> stamp = parse_decimal_u64(line.substr(0, delimiter));
  if (!stamp)
    return std::nullopt;
  return LogEntry{*stamp, std::string(trim_leading_white_space(line.substr(delimiter + 1)))};
}

std::vector<LogEntry> log_entries(std::string_view bytes) {
  // Decoded before splitting, so every line meets parse_log_line's UTF-8 rule whatever the file
  // holds.
  const std::string text = decode_utf8_lossy(bytes);
  std::vector<LogEntry> entries;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t line_feed = rest.find('\n');
    std::string_view line = rest.substr(0, line_feed);
    // A last line without a line feed is still parsed, but only a line ended by a line feed loses
    // its carriage return.
    rest.remove_prefix(line_feed == std::string_view::npos ? rest.size() : line_feed + 1);
    if (line_feed != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    if (std::optional<LogEntry> entry = parse_log_line(line))
      entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<std::string> tail_lines(std::vector<LogEntry> kiosk, std::vector<LogEntry> watchdog) {
  std::vector<LogEntry> entries = std::move(kiosk);
  entries.insert(entries.end(), std::make_move_iterator(watchdog.begin()),
                 std::make_move_iterator(watchdog.end()));
  // Stable, with kiosk entries placed first, so equal stamps keep kiosk.log lines ahead and each
  // log's own order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LogEntry& a, const LogEntry& b) { return a.stamp < b.stamp; });
  // With 250 entries 50 are skipped and entries 50 to 249 are kept; with 200 or fewer none are.
  const std::size_t skipped = entries.size() > log_tail_lines ? entries.size() - log_tail_lines : 0;
  std::vector<std::string> lines;
  lines.reserve(entries.size() - skipped);
  for (std::size_t index = skipped; index < entries.size(); ++index) {
    lines.push_back(log_time_text(entries[index].stamp) + " " + entries[index].text);
  }
  return lines;
}

std::vector<std::string> read_log_tail() {
  std::optional<Path> folder = watchdog_dir();
  if (!folder)
    return {};
  auto entries_of = [&](std::string_view name) -> std::vector<LogEntry> {
    std::optional<LogBytes> content = read_log_bytes(*folder / name);
    if (!content)
      return {};
    std::string_view bytes = content->bytes;
    // Read from inside the file, the first line may be the end of a longer one, and its first
    // digits would pass for a stamp.
    if (!content->from_start) {
      const std::size_t line_feed = bytes.find('\n');
      // With no line feed at all the whole chunk is one cut line and is dropped.
      bytes.remove_prefix(line_feed == std::string_view::npos ? bytes.size() : line_feed + 1);
    }
    return log_entries(bytes);
  };
  std::vector<LogEntry> kiosk = entries_of("kiosk.log");
  std::vector<LogEntry> watchdog = entries_of("watchdog.log");
  return tail_lines(std::move(kiosk), std::move(watchdog));
}

std::string log_time_text(std::uint64_t ms) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // Each guard falls back to UTC before a step would overflow: adding the 1601 offset, scaling to
  // units, then fitting a signed count. For ms 0 the count is 116,444,736,000,000,000.
  if (ms > largest - epoch_difference_ms)
    return format_log_time(ms);
  const std::uint64_t since_1601_ms = ms + epoch_difference_ms;
  if (since_1601_ms > largest / units_per_ms)
    return format_log_time(ms);
  const std::uint64_t system_time = since_1601_ms * units_per_ms;
  if (system_time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return format_log_time(ms);
  }
  std::optional<platform::CalendarTime> local =
      platform::local_calendar_time(static_cast<std::int64_t>(system_time));
  if (!local)
    return format_log_time(ms);
  return time_text(local->month, local->day, local->hour, local->minute, local->second);
}

std::string format_log_time(std::uint64_t ms) {
  const std::uint64_t days = ms / 86'400'000;
  const unsigned hour = static_cast<unsigned>((ms / 3'600'000) % 24);
  const unsigned minute = static_cast<unsigned>((ms / 60'000) % 60);
  const unsigned second = static_cast<unsigned>((ms / 1'000) % 60);
  // Days to the civil date, in 400-year eras, with the year starting on 1 March.
  const std::uint64_t shifted = days + 719'468;
  const std::uint64_t day_of_era = shifted % 146'097;
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::uint64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t month_from_march = (5 * day_of_year + 2) / 153;
  const unsigned day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  // Months counted from March map back: 0 to 9 are March to December, 10 and 11 January and
  // February.
  const unsigned month =
      static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  return time_text(month, day, hour, minute, second) + "Z";
}

std::string read_log_json() {
  std::string json = "[";
  bool first = true;
  for (const std::string& line : read_log_tail()) {
    if (!first)
      json += ',';
    first = false;
    json += json_quoted(line);
  }
  json += ']';
  return json;
}

}  // namespace zq::state
