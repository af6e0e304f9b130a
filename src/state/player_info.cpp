#include "state/player_info.h"

#include "state/strict_json.h"
#include "state/text.h"

namespace zq::state {
namespace {

template <class Number>
std::string number_or_null(const std::optional<Number>& number) {
  return number ? std::to_string(*number) : "null";
}

}  // namespace

PlayerInfo player_info_for(const std::filesystem::path& exe_path, std::uint32_t pid,
                           std::uint64_t started_at) {
  std::filesystem::path file_name = exe_path.filename();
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
  std::optional<nlohmann::json> value = parse_strict_json(text);
  if (!value)
    return std::nullopt;
  std::optional<RecordFields> fields =
      record_fields(*value, {"exePath", "imageName", "pid", "startedAt"}, 2);
  if (!fields || (*fields)[0] == nullptr || (*fields)[1] == nullptr)
    return std::nullopt;
  std::optional<std::string> exe_path = json_string(*(*fields)[0]);
  std::optional<std::string> image_name = json_string(*(*fields)[1]);
  auto pid = optional_field<std::uint32_t>((*fields)[2], json_u32);
  auto started_at = optional_field<std::uint64_t>((*fields)[3], json_u64);
  if (!exe_path || !image_name || !pid || !started_at)
    return std::nullopt;
  return PlayerInfo{std::move(*exe_path), std::move(*image_name), *pid, *started_at};
}

std::optional<PlayerInfo> read_player_info_file(const std::filesystem::path& path) {
  std::optional<std::string> text = read_utf8_file(path);
  if (!text)
    return std::nullopt;
  return parse_player_info(*text);
}

}  // namespace zq::state
