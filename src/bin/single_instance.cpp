#include "bin/single_instance.h"

#include <string>

#include "bin/player_control.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_files.h"
#include "state/atomic_file.h"
#include "state/paths.h"
#include "state/text.h"

namespace zq::bin {
namespace {

constexpr std::chrono::milliseconds holder_poll{20};

std::optional<std::uint32_t> named_in(const std::filesystem::path& lock_path) {
  std::optional<std::string> text = state::read_utf8_file(lock_path);
  if (!text)
    return std::nullopt;
  return state::parse_decimal_u32(state::trim_white_space(*text));
}

// A holder of the lock that the file names: this very process is a reused process id, and one
// that `tasklist` does not list has gone.
std::optional<std::uint32_t> live_holder(std::optional<std::uint32_t> named,
                                         std::uint32_t own_pid) {
  if (named && *named != own_pid && pid_alive(*named))
    return named;
  return std::nullopt;
}

// The lock is the truth: a process that the file names but that holds no lock is a reused
// process id, unless it is itself a running supervisor (one that could not lock the file).
std::optional<std::uint32_t> unlocked_supervisor(std::optional<std::uint32_t> named,
                                                 std::uint32_t own_pid) {
  if (named && *named != own_pid &&
      process_alive(platform::program_file_name("zandrelquove-watchdog"), *named)) {
    return named;
  }
  return std::nullopt;
}

}  // namespace

InstanceCheck check_single_instance() {
  std::optional<std::filesystem::path> folder = state::watchdog_dir();
  if (!folder)
    return {};
  (void)platform::create_directories(*folder);
  const std::filesystem::path lock_path = *folder / "watchdog.lock";
  const std::uint32_t own_pid = platform::current_process_id();
  const std::string own_id = std::to_string(own_pid);

  // Reading the file and then writing it leaves a gap in which two supervisors started together
  // both claim it; the lock closes that gap, and the system gives it back when its holder ends,
  // so a supervisor that died never keeps the next one out.
  const platform::Instant wait_until = platform::monotonic_now() + holder_id_wait;
  std::optional<std::uint32_t> last_named;
  bool replaced = false;
  for (;;) {
    Result<std::optional<platform::FileLock>> attempt = platform::try_lock_file(lock_path);
    if (!attempt) {
      if (std::optional<std::uint32_t> other = unlocked_supervisor(named_in(lock_path), own_pid))
        return {other, {}};
      // Whatever lay in the file's place (a FIFO, a device) is replaced by a regular file, which
      // can then be locked; a second failure leaves the claim to the process id alone.
      const bool written = state::write_atomic(lock_path, own_id).ok();
      if (replaced || !written)
        return {};
      replaced = true;
      continue;
    }
    if (attempt.value()) {
      platform::FileLock& lock = *attempt.value();
      const std::optional<std::string> before = state::read_utf8_file(lock_path);
      // Named at once, before the slow look at the process named before: a supervisor started
      // together with this one waits for this name.
      (void)lock.replace_content(own_id);
      const std::optional<std::uint32_t> named =
          before ? state::parse_decimal_u32(state::trim_white_space(*before)) : std::nullopt;
      if (std::optional<std::uint32_t> other = unlocked_supervisor(named, own_pid)) {
        (void)lock.replace_content(*before);  // the file goes on naming the live one
        return {other, {}};
      }
      return {std::nullopt, std::move(lock)};
    }
    // Taken: its holder is alive and names itself in the file right after taking the lock.
    if (std::optional<std::uint32_t> named = named_in(lock_path))
      last_named = named;
    if (std::optional<std::uint32_t> other = live_holder(last_named, own_pid))
      return {other, {}};
    // The file still names one that has gone, or nobody: the live holder is not known by id.
    if (platform::monotonic_now() >= wait_until)
      return {0, {}};
    platform::sleep_for(holder_poll);
  }
}

}  // namespace zq::bin
