/*
 * Serialises, parses, reads and writes the liveness record. write_liveness stamps it with this
 * process's id and now_ms and goes through write_atomic, so a reader sees the old or the new
 * record whole.
 */
#include "state/liveness.h"

#include "platform/process.h"
#include "state/atomic_file.h"
#include "state/clock.h"
#include "state/paths.h"
#include "state/strict_json.h"
#include "state/text.h"

namespace zq::state {

std::string serialize_liveness_record(const LivenessRecord& record) {
  return "{\"pid\":" + std::to_string(record.pid) + ",\"ts\":" + std::to_string(record.ts) + "}";
}

std::optional<LivenessRecord> parse_liveness_record(std::string_view text) {
  // If either key fails its number check, the whole record parses to nothing rather than to a
  // half-filled one.
  return parse_record(text, {"pid", "ts"}, 2,
                      [](const RecordFields& fields) -> std::optional<LivenessRecord> {
                        std::optional<std::uint32_t> pid = required_field(fields[0], json_u32);
                        std::optional<std::uint64_t> ts = required_field(fields[1], json_u64);
                        if (!pid || !ts)
                          return std::nullopt;
                        return LivenessRecord{*pid, *ts};
                      });
}

std::optional<LivenessRecord> read_liveness_record(const std::filesystem::path& path) {
  return read_record_file(path, parse_liveness_record);
}

Status write_liveness_record(const std::filesystem::path& path, std::uint64_t ts,
                             std::uint32_t pid) {
  return write_atomic(path, serialize_liveness_record(LivenessRecord{pid, ts}));
}

void write_liveness() {
  std::optional<Path> path = liveness_path();
  // Without a known path nothing is written. Otherwise the write's failure is dropped, and
  // write_atomic leaves the previous record as it was.
  if (!path)
    return;
  (void)write_liveness_record(*path, now_ms(), platform::current_process_id());
}

}  // namespace zq::state
