/*
 * Reads the page watch's restart time from page-restart.txt as a trimmed decimal, giving nothing
 * for any missing path, file or number.
 */
#include "state/page_restart.h"

#include "state/paths.h"
#include "state/text.h"

namespace zq::state {

std::optional<std::uint64_t> read_page_restart_time() {
  std::optional<Path> path = page_restart_path();
  if (!path)
    return std::nullopt;
  std::optional<std::string> text = read_utf8_file(*path);
  if (!text)
    return std::nullopt;
  return parse_decimal_u64(trim_white_space(*text));
}

}  // namespace zq::state
