#include "bin/single_instance.h"

#include <string>

#include "bin/player_control.h"
#include "platform/files.h"
#include "platform/process.h"
#include "state/atomic_file.h"
#include "state/paths.h"
#include "state/text.h"

namespace zq::bin {

std::optional<std::uint32_t> check_single_instance() {
  std::optional<std::filesystem::path> folder = state::watchdog_dir();
  if (!folder)
    return std::nullopt;
  (void)platform::create_directories(*folder);
  const std::filesystem::path lock = *folder / "watchdog.lock";
  const std::uint32_t own_pid = platform::current_process_id();

  if (std::optional<std::string> text = state::read_utf8_file(lock)) {
    std::optional<std::uint32_t> holder = state::parse_decimal_u32(state::trim_white_space(*text));
    // A holder that is this very process is a reused process id; one that `tasklist` does not
    // list has gone. Any other listed process counts as a live supervisor.
    if (holder && *holder != own_pid && pid_alive(*holder))
      return holder;
  }
  (void)state::write_atomic(lock, std::to_string(own_pid));
  return std::nullopt;
}

}  // namespace zq::bin
