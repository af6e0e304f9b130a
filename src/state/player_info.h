// `PlayerInfo`, the record of the running player in `player.json`: written by the player's
// setup at every start, read by the supervisor to find, start and end the player. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zq::state {

struct PlayerInfo {
  std::string exe_path;
  std::string image_name;
  std::optional<std::uint32_t> pid;  // the player always writes it; the reader accepts null
  std::optional<std::uint64_t> started_at;
  bool operator==(const PlayerInfo&) const = default;
};

// The record of an executable path: the path as text and its file name (both lossy UTF-8).
PlayerInfo player_info_for(const std::filesystem::path& exe_path, std::uint32_t pid,
                           std::uint64_t started_at);

// Two-space pretty form, keys exePath, imageName, pid, startedAt; an absent number as null.
std::string serialize_player_info(const PlayerInfo& info);
// `exePath` and `imageName` are required; `pid` and `startedAt` may be null or missing.
std::optional<PlayerInfo> parse_player_info(std::string_view text);
std::optional<PlayerInfo> read_player_info_file(const std::filesystem::path& path);

}  // namespace zq::state
