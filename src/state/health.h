// The health snapshot: how often the player recovered and what its last crash was, for the
// `health` page command and the status report. Read only, no lock; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zq::state {

struct HealthSnapshot {
  std::uint64_t recoveries = 0;
  // The first 200 code points of the crash record's `what`; both present or both absent.
  std::optional<std::string> last_crash;
  std::optional<std::uint64_t> last_crash_at;
  bool operator==(const HealthSnapshot&) const = default;
};

// Never fails: a missing or damaged file gives 0 recoveries or no last crash.
HealthSnapshot health_snapshot();

// Compact JSON: {"recoveries":N} followed by "lastCrash" and "lastCrashAt" when present.
std::string health_json(const HealthSnapshot& snapshot);
// The answer of the `health` page command.
std::string health_json();

}  // namespace zq::state
