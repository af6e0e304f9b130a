#include "bin/watchdog_log.h"

#include <cstdio>
#include <optional>

#include "state/clock.h"
#include "state/log_file.h"
#include "state/paths.h"

namespace zq::bin {

std::string watchdog_log_line(std::uint64_t now_ms, std::string_view message) {
  std::string line = "[";
  line += std::to_string(now_ms);
  line += "] ";
  line += state::one_log_line(message);
  return line;
}

void watchdog_log(std::string_view message) {
  std::string line = watchdog_log_line(state::now_ms(), message);
  // Started by the scheduled task, the process has no error output; the write then simply
  // fails, and a failing copy is never a reason to lose the file's line.
  std::string with_line_feed = line + "\n";
  std::fwrite(with_line_feed.data(), 1, with_line_feed.size(), stderr);
  std::fflush(stderr);
  std::optional<std::filesystem::path> path = state::watchdog_log_path();
  if (!path)
    return;
  state::append_log_line(*path, line);
}

}  // namespace zq::bin
