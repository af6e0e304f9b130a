// The page-silence record `page-silence.json` and the rules that move it at every pass of the
// dashboard channel: whether the page beats, when its silence began, when a silence-triggered
// update check is due. Pure rules plus the file; only the channel task uses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zq::channel {

// Milliseconds since 1970; 0 = not set.
struct Silence {
  std::uint64_t since = 0;    // start of the current silence; 0 while the page beats
  std::uint64_t seen = 0;     // the channel's last pass
  std::uint64_t updated = 0;  // the last silence-triggered update check
  bool operator==(const Silence&) const = default;
};

inline constexpr std::uint64_t beating_window_ms = 60'000;
inline constexpr std::uint64_t pass_gap_ms = 600'000;
inline constexpr std::uint64_t long_silence_ms = 1'800'000;
inline constexpr std::uint64_t silence_check_spacing_ms = 21'600'000;

// `later` − `earlier`, 0 when it would be negative.
inline std::uint64_t elapsed_ms(std::uint64_t later, std::uint64_t earlier) {
  return later > earlier ? later - earlier : 0;
}

// Whether a heartbeat at `heartbeat_ms` (0 = none yet) shows a beating page at `now`.
bool page_is_beating(std::uint64_t heartbeat_ms, std::uint64_t now);

// `since` for this pass from the previous record.
std::uint64_t next_since(const Silence& previous, bool beating, std::uint64_t now);

// Whether the silence is long enough and the last silence check old enough (or unusable).
bool silence_check_due(const Silence& record, std::uint64_t now);

// The watchdog folder joined with "page-silence.json"; nothing without a data directory.
std::optional<std::filesystem::path> silence_path();

std::string silence_json(const Silence& record);
// {0, 0, 0} for anything that is not a usable record.
Silence parse_silence(std::string_view text);
Silence load_silence();
// Every failure is ignored; the folder is not created.
void save_silence(const Silence& record);

}  // namespace zq::channel
