#include "platform/session.h"

#include <unistd.h>

#include <string>

#include "platform/files.h"

namespace zq::platform {
namespace {

constexpr std::int64_t kEpochDifferenceSeconds = 11'644'473'600;  // 1601 to 1970

// The field `starttime` (the 22nd) of /proc/<pid>/stat, in clock ticks since boot. The command
// name in brackets may itself hold blanks and brackets, so fields are counted after its last ')'.
std::optional<std::uint64_t> start_ticks(pid_t process_id) {
  Result<std::string> stat = read_file("/proc/" + std::to_string(process_id) + "/stat");
  if (!stat.ok())
    return std::nullopt;
  const std::string& text = stat.value();
  std::size_t close = text.rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  std::size_t position = close + 1;
  // After ')' come field 3 (state) onwards; starttime is the 20th of them.
  for (int field = 3; field <= 22; ++field) {
    while (position < text.size() && text[position] == ' ')
      ++position;
    std::size_t end = text.find(' ', position);
    if (end == std::string::npos)
      end = text.size();
    if (field == 22) {
      std::string value = text.substr(position, end - position);
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      try {
        return std::stoull(value);
      } catch (...) {
        return std::nullopt;
      }
    }
    position = end;
  }
  return std::nullopt;
}

// Boot time in seconds since 1970 ("btime" of /proc/stat).
std::optional<std::int64_t> boot_time_seconds() {
  Result<std::string> stat = read_file("/proc/stat");
  if (!stat.ok())
    return std::nullopt;
  const std::string& text = stat.value();
  std::size_t at = text.find("\nbtime ");
  if (at == std::string::npos)
    return std::nullopt;
  at += 7;
  std::size_t end = text.find('\n', at);
  std::string value = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  try {
    return static_cast<std::int64_t>(std::stoll(value));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// A Linux login session begins with its leader (the login shell, or the display manager's
// session process), so the leader's start time plays the part of the session's LogonTime. The
// boot time is whole seconds, which is why the value is stable between processes; only a step
// of the wall clock (which moves the kernel's boot time) can change it within one session.
std::optional<std::int64_t> session_logon_time() {
  pid_t session = ::getsid(0);
  // 0: the leader lives outside our process namespace, so it cannot be read.
  if (session <= 0)
    return std::nullopt;
  std::optional<std::uint64_t> ticks = start_ticks(session);
  std::optional<std::int64_t> boot = boot_time_seconds();
  long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot || ticks_per_second <= 0)
    return std::nullopt;
  std::int64_t since_boot_100ns =
      static_cast<std::int64_t>(*ticks / static_cast<std::uint64_t>(ticks_per_second)) *
          10'000'000 +
      static_cast<std::int64_t>(*ticks % static_cast<std::uint64_t>(ticks_per_second)) *
          10'000'000 / ticks_per_second;
  std::int64_t value = (*boot + kEpochDifferenceSeconds) * 10'000'000 + since_boot_100ns;
  if (value <= 0)
    return std::nullopt;
  return value;
}

}  // namespace zq::platform
