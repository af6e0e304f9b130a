/*
 * Reads the supervisor's five limits from environment variables. Each limit falls back to its
 * default when the variable is unset or does not parse. The four time limits go from seconds to
 * milliseconds, capped at the largest value.
 */
#include "bin/settings.h"

#include <limits>
#include <optional>

#include "platform/environment.h"
#include "state/text.h"

namespace zq::bin {

std::uint64_t env_secs(std::string_view name, std::uint64_t fallback) {
  platform::EnvironmentValue value = platform::read_environment(name);
  if (!value.is_text())
    return fallback;
  std::optional<std::uint64_t> seconds = state::parse_decimal_u64(value.text);
  // A malformed or overflowing value gives the default, not zero.
  return seconds ? *seconds : fallback;
}

std::uint64_t seconds_to_ms(std::uint64_t seconds) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // 30 seconds becomes 30,000. Any count above the maximum divided by 1,000 returns the maximum
  // instead of wrapping on the multiplication.
  return seconds > largest / 1000 ? largest : seconds * 1000;
}

WatchdogSettings read_watchdog_settings() {
  WatchdogSettings settings;
  settings.check_interval = env_secs("ZANDRELQUOVE_WATCHDOG_CHECK_INTERVAL_SECS", 3);
  settings.hang_timeout_ms = seconds_to_ms(env_secs("ZANDRELQUOVE_WATCHDOG_HANG_TIMEOUT_SECS", 30));
  settings.startup_grace_ms =
      seconds_to_ms(env_secs("ZANDRELQUOVE_WATCHDOG_STARTUP_GRACE_SECS", 60));
  settings.update_grace_ms =
      seconds_to_ms(env_secs("ZANDRELQUOVE_WATCHDOG_UPDATE_GRACE_SECS", 120));
  settings.update_hang_cap_ms =
      seconds_to_ms(env_secs("ZANDRELQUOVE_WATCHDOG_UPDATE_HANG_CAP_SECS", 360));
  return settings;
}

}  // namespace zq::bin
