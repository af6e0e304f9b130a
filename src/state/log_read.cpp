/*
 * Reads a log through the platform tail reader, at most log_read_limit bytes, keeping whether they
 * start the file.
 */
#include "state/log_read.h"

#include "platform/files.h"

namespace zq::state {

std::optional<LogBytes> read_log_bytes(const std::filesystem::path& path) {
  Result<platform::FileTail> tail = platform::read_file_tail(path, log_read_limit);
  if (!tail)
    return std::nullopt;
  return LogBytes{std::move(tail.value().bytes), tail.value().from_start};
}

}  // namespace zq::state
