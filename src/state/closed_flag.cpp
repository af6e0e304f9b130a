/*
 * Writes and reads the closed flag as a two-field JSON record through the shared strict parser.
 * Serialising drops a zero logon time, so a flag with logon_time 0 reads back with it absent.
 */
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
  return parse_record(text, {"closedAt", "logonTime"}, 1,
                      [](const RecordFields& fields) -> std::optional<ClosedFlag> {
                        std::optional<std::uint64_t> closed_at =
                            required_field(fields[0], json_u64);
                        auto logon_time = optional_field<std::int64_t>(fields[1], json_i64);
                        // An empty outer logon_time means the field was there but not a valid
                        // signed integer, and that rejects the whole record rather than dropping
                        // the field.
                        if (!closed_at || !logon_time)
                          return std::nullopt;
                        return ClosedFlag{*closed_at, *logon_time};
                      });
}

std::optional<ClosedFlag> read_closed_flag(const std::filesystem::path& path) {
  return read_record_file(path, parse_closed_flag);
}

}  // namespace zq::state
