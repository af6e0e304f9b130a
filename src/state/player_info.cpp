/*
 * Builds, writes and parses the player record: player_info_for makes it from the running
 * executable, serialize_player_info gives its pretty JSON, and parse_player_info accepts it as an
 * object or an array through parse_record.
 */
#include "state/player_info.h"

#include "state/strict_json.h"
#include "state/text.h"

namespace zq::state {
namespace {

template <class Number>
std::string number_or_null(const std::optional<Number>& number) {
  // An absent number is written as the JSON literal null; pid 1234 is written as 1234.
  return number ? std::to_string(*number) : "null";
}

}  // namespace

PlayerInfo player_info_for(const std::filesystem::path& exe_path, std::uint32_t pid,
                           std::uint64_t started_at) {
  std::filesystem::path file_name = exe_path.filename();
  // A path ending in "." or ".." names no file, so the image name is left empty.
  if (file_name == "." || file_name == "..")
    file_name.clear();
  return PlayerInfo{decode_utf8_lossy(exe_path.string()), decode_utf8_lossy(file_name.string()),
                    pid, started_at};
}

std::string serialize_player_info(const PlayerInfo& info) {
  return pretty_object({{"exePath", json_quoted(info.exe_path)},
                        {"imageName", json_quoted(info.image_name)},
                        {"pid", number_or_null(info.pid)},
                        {"startedAt", number_or_null(info.started_at)}});
}

std::optional<PlayerInfo> parse_player_info(std::string_view text) {
  // The 2 lets the array form omit pid and startedAt but not the two strings.
  return parse_record(
      text, {"exePath", "imageName", "pid", "startedAt"}, 2,
      [](const RecordFields& fields) -> std::optional<PlayerInfo> {
        std::optional<std::string> exe_path = required_field(fields[0], json_string);
        std::optional<std::string> image_name = required_field(fields[1], json_string);
        auto pid = optional_field<std::uint32_t>(fields[2], json_u32);
        auto started_at = optional_field<std::uint64_t>(fields[3], json_u64);
        // pid and started_at each wrap an optional value: an empty outer one rejects the whole
        // record, while the inner one may be empty.
        if (!exe_path || !image_name || !pid || !started_at)
          return std::nullopt;
        return PlayerInfo{std::move(*exe_path), std::move(*image_name), *pid, *started_at};
      });
}

std::optional<PlayerInfo> read_player_info_file(const std::filesystem::path& path) {
  return read_record_file(path, parse_player_info);
}

}  // namespace zq::state
