#include "state/closed_flag.h"

#include "state/strict_json.h"
#include "state/text.h"

namespace zq::state {

std::string serialize_closed_flag(const ClosedFlag& flag) {
  std::string json = "{\"closedAt\":" + std::to_string(flag.closed_at);
  if (flag.logon_time && *flag.logon_time != 0) {
    json += ",\"logonTime\":" + std::to_string(*flag.logon_time);
  }
  json += '}';
  return json;
}

std::optional<ClosedFlag> parse_closed_flag(std::string_view text) {
  std::optional<nlohmann::json> value = parse_strict_json(text);
  if (!value)
    return std::nullopt;
  std::optional<RecordFields> fields = record_fields(*value, {"closedAt", "logonTime"}, 1);
  if (!fields || (*fields)[0] == nullptr)
    return std::nullopt;
  std::optional<std::uint64_t> closed_at = json_u64(*(*fields)[0]);
  auto logon_time = optional_field<std::int64_t>((*fields)[1], json_i64);
  if (!closed_at || !logon_time)
    return std::nullopt;
  return ClosedFlag{*closed_at, *logon_time};
}

std::optional<ClosedFlag> read_closed_flag(const std::filesystem::path& path) {
  std::optional<std::string> text = read_utf8_file(path);
  if (!text)
    return std::nullopt;
  return parse_closed_flag(*text);
}

}  // namespace zq::state
