// The recovery counter `recoveries.txt` and the crash record `last-crash.json`, written by both
// programs and read back by the health snapshot. No lock; any thread. Writers are silent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zq::state {

struct LastCrash {
  std::string what;
  std::uint64_t at = 0;
  bool operator==(const LastCrash&) const = default;
};

// The value of a decimal counter file: trimmed, an optional "+" and digits; 0 for anything else.
std::uint64_t read_counter(const std::filesystem::path& path);

// Adds one to `recoveries.txt`, staying at the largest value; every failure is ignored.
void count_recovery();

// Compact JSON: {"what":...,"at":N}.
std::string serialize_last_crash(const LastCrash& crash);
// Nothing when the text is not a valid record (object or two-element array form).
std::optional<LastCrash> parse_last_crash(std::string_view text);
// Nothing when the file is missing, unreadable, not UTF-8 or not a valid record.
std::optional<LastCrash> read_last_crash(const std::filesystem::path& path);

// Writes the record to `path`; a failure is ignored.
void write_last_crash(const std::filesystem::path& path, const LastCrash& crash);

// Counts a recovery, then writes `last-crash.json` with `what` and the current time.
void record_crash(std::string_view what);

}  // namespace zq::state
