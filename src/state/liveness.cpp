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
  std::optional<nlohmann::json> value = parse_strict_json(text);
  if (!value)
    return std::nullopt;
  std::optional<RecordFields> fields = record_fields(*value, {"pid", "ts"}, 2);
  if (!fields || (*fields)[0] == nullptr || (*fields)[1] == nullptr)
    return std::nullopt;
  std::optional<std::uint32_t> pid = json_u32(*(*fields)[0]);
  std::optional<std::uint64_t> ts = json_u64(*(*fields)[1]);
  if (!pid || !ts)
    return std::nullopt;
  return LivenessRecord{*pid, *ts};
}

std::optional<LivenessRecord> read_liveness_record(const std::filesystem::path& path) {
  std::optional<std::string> text = read_utf8_file(path);
  if (!text)
    return std::nullopt;
  return parse_liveness_record(*text);
}

Status write_liveness_record(const std::filesystem::path& path, std::uint64_t ts,
                             std::uint32_t pid) {
  return write_atomic(path, serialize_liveness_record(LivenessRecord{pid, ts}));
}

void write_liveness() {
  std::optional<Path> path = liveness_path();
  if (!path)
    return;
  (void)write_liveness_record(*path, now_ms(), platform::current_process_id());
}

}  // namespace zq::state
