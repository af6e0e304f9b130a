// Appending to the two plain-text logs, `kiosk.log` (the player's, through `kiosk_log`) and
// `watchdog.log` (the supervisor's): each is cut to its newer half once it passes 256 KiB.
// No lock; any thread. Every failure is ignored: a line that cannot be written is lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zq::state {

// A log larger than this is cut before the next append.
inline constexpr std::uint64_t log_size_cap = 262'144;

// What remains of a log's content after a cut: the bytes after the first line feed at half its
// length or later, or, with no such line feed, the bytes from the half on.
std::string_view kept_after_cut(std::string_view content);

// Creates the log's folder, cuts the file when it is larger than the cap, then appends `line`
// followed by a line feed.
void append_log_line(const std::filesystem::path& path, std::string_view line);

// The message as one line of a log: a line feed, a carriage return, a tab and every other
// control character (C0, DEL, C1, and the Unicode line and paragraph separators) is written as
// an escape (`\n`, `\r`, `\t`, `\u001b`, `\u2028`); everything else stays as it is. Messages
// carry text from outside (a page, the dashboard, a file name, a server's error), and a line
// break in one would forge a line of its own, with a stamp of its choosing.
std::string one_log_line(std::string_view message);

// Appends "<now_ms> <message>" to `kiosk.log` in the `watchdog` folder, the message as
// `one_log_line` writes it.
void kiosk_log(std::string_view message);

}  // namespace zq::state
