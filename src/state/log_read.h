// Reading one of the two logs back, for the log tail and for the writers' size cut: a regular
// file only, and at most its last 1 MiB, whatever the file's size or kind. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zq::state {

// Each log is kept near 256 KiB by its writer's cut; this bounds a log that something else made
// huge (a link to a large file) or endless.
inline constexpr std::uint64_t log_read_limit = 1 << 20;

struct LogBytes {
  std::string bytes;
  // Whether `bytes` begins where the file begins; when not, it may begin inside a line.
  bool from_start = false;
};

// The log's bytes, or its last `log_read_limit` bytes when it is larger; nothing when it is
// missing, unreadable or not a regular file.
std::optional<LogBytes> read_log_bytes(const std::filesystem::path& path);

}  // namespace zq::state
