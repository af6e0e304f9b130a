// `ClosedFlag`, the operator's close in `closed.json`: written by the player's operator close,
// read on every tick by the supervisor, deleted by both. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zq::state {

struct ClosedFlag {
  std::uint64_t closed_at = 0;
  // The session's logon time in 100 ns units since 1601; absent when unknown.
  std::optional<std::int64_t> logon_time;
  bool operator==(const ClosedFlag&) const = default;
};

// Compact JSON: {"closedAt":N,"logonTime":M}, logonTime left out when absent or 0.
std::string serialize_closed_flag(const ClosedFlag& flag);
// `closedAt` is required; `logonTime` may be null or missing.
std::optional<ClosedFlag> parse_closed_flag(std::string_view text);
std::optional<ClosedFlag> read_closed_flag(const std::filesystem::path& path);

}  // namespace zq::state
