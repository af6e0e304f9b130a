/*
 * Holds the page-silence rules and the record's file. Each channel pass loads the record, sets
 * since through next_since from the heartbeat, stamps seen and saves it. It then asks
 * silence_check_due whether an update check should run, and records that check in updated.
 */
#include "channel/silence.h"

#include "platform/files.h"
#include "state/atomic_file.h"
#include "state/paths.h"
#include "state/strict_json.h"

namespace zq::channel {

bool page_is_beating(std::uint64_t heartbeat_ms, std::uint64_t now) {
  // Beating means a heartbeat less than beating_window_ms old. A heartbeat later than now gives an
  // elapsed time of 0 and counts as beating.
  return heartbeat_ms != 0 && elapsed_ms(now, heartbeat_ms) < beating_window_ms;
}

std::uint64_t next_since(const Silence& previous, bool beating, std::uint64_t now) {
  // No usable previous pass (none, or the clock went back): count from here.
  if (previous.seen == 0 || previous.seen > now)
    return beating ? 0 : now;
  // A beating page clears the silence. Otherwise, for example, seen 1,000,000 and now 1,700,000
  // leave a 700,000 ms gap, which is over pass_gap_ms, so the silence restarts at now even if an
  // older since was stored. Within the gap, a stored since is kept.
  if (beating)
    return 0;
  // The player was not running in between; its silence says nothing about the page.
  if (now - previous.seen > pass_gap_ms)
    return now;
  return previous.since == 0 ? now : previous.since;
}

bool silence_check_due(const Silence& record, std::uint64_t now) {
  if (record.since == 0 || elapsed_ms(now, record.since) < long_silence_ms)
    return false;
  // An updated of 0, or one later than now, counts as no recent check, so the check is due.
  bool recently_checked = record.updated >= 1 && record.updated <= now &&
                          now - record.updated < silence_check_spacing_ms;
  return !recently_checked;
}

std::optional<std::filesystem::path> silence_path() {
  auto folder = state::watchdog_dir();
  if (!folder)
    return std::nullopt;
  return *folder / "page-silence.json";
}

std::string silence_json(const Silence& record) {
  return "{\"since\":" + std::to_string(record.since) + ",\"seen\":" + std::to_string(record.seen) +
         ",\"updated\":" + std::to_string(record.updated) + "}";
}

Silence parse_silence(std::string_view text) {
  std::optional<nlohmann::json> value = state::parse_strict_json(text);
  if (!value || !value->is_object())
    return {};
  auto fields = state::record_fields(*value, {"since", "seen", "updated"}, 2);
  if (!fields)
    return {};
  auto since = state::required_field((*fields)[0], state::json_u64);
  auto seen = state::required_field((*fields)[1], state::json_u64);
  // updated may be absent and then reads as 0; since and seen must both read as numbers.
  std::optional<std::uint64_t> updated = 0;
  if ((*fields)[2] != nullptr)
    updated = state::json_u64(*(*fields)[2]);
  if (!since || !seen || !updated)
    return {};
  return Silence{*since, *seen, *updated};
}

Silence load_silence() {
  auto path = silence_path();
  if (!path)
    return {};
  auto text = platform::read_file(*path);
  if (!text)
    return {};
  return parse_silence(text.value());
}

void save_silence(const Silence& record) {
  if (auto path = silence_path())
    (void)state::write_atomic(*path, silence_json(record));
}

}  // namespace zq::channel
