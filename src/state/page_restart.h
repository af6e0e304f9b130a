// `page-restart.txt` in the watchdog folder: the millisecond time of the page watch's last
// restart of the player, written by the page watch just before it restarts the player. Read by
// the page watch's restart gate and by the supervisor, which waits for the player that the
// restart starts. Stateless; any thread of either program.
#pragma once

#include <cstdint>
#include <optional>

namespace zq::state {

// The recorded time; nothing when the file is missing or unreadable or does not hold a plain
// decimal number (white space around it aside, an optional leading "+").
std::optional<std::uint64_t> read_page_restart_time();

}  // namespace zq::state
