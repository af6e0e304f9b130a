/*
 * Keeps the recovery counter and the last crash record in the watchdog folder; record_crash does
 * both, counting first. Every write goes through write_atomic with its result ignored, and the
 * counter is read, raised and rewritten with no lock.
 */
#include "state/recovery.h"

#include <limits>

#include "platform/files.h"
#include "state/atomic_file.h"
#include "state/clock.h"
#include "state/paths.h"
#include "state/strict_json.h"
#include "state/text.h"

namespace zq::state {

std::uint64_t read_counter(const std::filesystem::path& path) {
  std::optional<std::string> text = read_utf8_file(path);
  if (!text)
    return 0;
  // A missing or garbled counter reads as 0, so the next count_recovery writes 1.
  return parse_decimal_u64(trim_white_space(*text)).value_or(0);
}

void count_recovery() {
  std::optional<Path> path = recoveries_path();
  if (!path)
    return;
  (void)platform::create_directories(path->parent_path());
  std::uint64_t count = read_counter(*path);
  // At the largest value the count stays there instead of wrapping to 0.
  if (count < std::numeric_limits<std::uint64_t>::max())
    ++count;
  (void)write_atomic(*path, std::to_string(count));
}

std::string serialize_last_crash(const LastCrash& crash) {
  // what is escaped by json_quoted; at is written as plain digits.
  return "{\"what\":" + json_quoted(crash.what) + ",\"at\":" + std::to_string(crash.at) + "}";
}

std::optional<LastCrash> parse_last_crash(std::string_view text) {
  return parse_record(text, {"what", "at"}, 2,
                      [](const RecordFields& fields) -> std::optional<LastCrash> {
                        std::optional<std::string> what = required_field(fields[0], json_string);
                        std::optional<std::uint64_t> at = required_field(fields[1], json_u64);
                        if (!what || !at)
                          return std::nullopt;
                        return LastCrash{std::move(*what), *at};
                      });
}

std::optional<LastCrash> read_last_crash(const std::filesystem::path& path) {
  return read_record_file(path, parse_last_crash);
}

void write_last_crash(const std::filesystem::path& path, const LastCrash& crash) {
  (void)write_atomic(path, serialize_last_crash(crash));
}

void record_crash(std::string_view what) {
  count_recovery();
  std::optional<Path> path = last_crash_path();
  if (!path)
    return;
  write_last_crash(*path, LastCrash{std::string(what), now_ms()});
}

}  // namespace zq::state
