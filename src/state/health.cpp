/*
 * Builds the health snapshot from the recovery counter and last-crash files, reading each only
 * when its path is known, and renders it as compact JSON.
 */
#include "state/health.h"

#include "state/paths.h"
#include "state/recovery.h"
#include "state/strict_json.h"
#include "state/text.h"

namespace zq::state {
namespace {

constexpr std::size_t last_crash_code_points = 200;

}  // namespace

HealthSnapshot health_snapshot() {
  HealthSnapshot snapshot;
  if (std::optional<Path> path = recoveries_path())
    snapshot.recoveries = read_counter(*path);
  if (std::optional<Path> path = last_crash_path()) {
    if (std::optional<LastCrash> crash = read_last_crash(*path)) {
      // Text and time are set together, only when the crash record parses, which keeps the
      // both-or-neither rule.
      snapshot.last_crash = std::string(first_code_points(crash->what, last_crash_code_points));
      snapshot.last_crash_at = crash->at;
    }
  }
  return snapshot;
}

std::string health_json(const HealthSnapshot& snapshot) {
  std::string json = "{\"recoveries\":" + std::to_string(snapshot.recoveries);
  // A snapshot holding only one of the two emits just the recoveries count.
  if (snapshot.last_crash && snapshot.last_crash_at) {
    json += ",\"lastCrash\":" + json_quoted(*snapshot.last_crash);
    json += ",\"lastCrashAt\":" + std::to_string(*snapshot.last_crash_at);
  }
  json += '}';
  return json;
}

std::string health_json() {
  return health_json(health_snapshot());
}

}  // namespace zq::state
