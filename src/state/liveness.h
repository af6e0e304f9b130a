// The liveness record `liveness.json`: the player's last sign of life, written by the player's
// heartbeat and offline ticker and read by the supervisor's tick. No lock; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zq::state {

struct LivenessRecord {
  std::uint32_t pid = 0;
  std::uint64_t ts = 0;
  bool operator==(const LivenessRecord&) const = default;
};

// Compact JSON: {"pid":P,"ts":N}.
std::string serialize_liveness_record(const LivenessRecord& record);
// Both keys are required.
std::optional<LivenessRecord> parse_liveness_record(std::string_view text);
std::optional<LivenessRecord> read_liveness_record(const std::filesystem::path& path);

// Writes the record to `path` and hands back the write's failure.
Status write_liveness_record(const std::filesystem::path& path, std::uint64_t ts,
                             std::uint32_t pid);

// Writes `liveness.json` with this process's id and the current time, without creating the
// folder; every failure is ignored.
void write_liveness();

}  // namespace zq::state
