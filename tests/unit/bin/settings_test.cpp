/*
 * Checks how env_secs parses a seconds value from the environment, and how read_watchdog_settings
 * applies defaults and turns seconds into milliseconds. Each case sets or unsets real environment
 * variables before reading.
 */
#include "bin/settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace zq::bin {
namespace {

// Used only by these cases and unset again at the end.
constexpr const char* kVariable = "ZQ_TEST_WATCHDOG_SETTING";

struct EnvCase {
  std::optional<std::string> value;  // nothing: not set
  std::uint64_t expected;
};

// Only plain decimal digits with at most one leading plus are accepted, leading zeros included.
// Blanks, a minus, suffixes, hex, separators, values past the 64-bit maximum and bytes that are
// not valid Unicode all fall back to 77.
TEST(EnvSecs, ReadsStrictUnsignedDecimalOrFallsBack) {
  const std::uint64_t fallback = 77;
  const EnvCase cases[] = {
      {"+5", 5},
      {"0", 0},
      {"42", 42},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {std::nullopt, fallback},
      {"", fallback},
      {"+", fallback},
      {"++5", fallback},
      {" 5", fallback},
      {"5 ", fallback},
      {"5\n", fallback},
      {"-5", fallback},
      {"5s", fallback},
      {"0x10", fallback},
      {"1_000", fallback},
      {"18446744073709551616", fallback},
      {"\xff", fallback},  // not valid Unicode
  };
  // A case with no value unsets the variable, so "not set" and "set but empty" are both exercised.
  for (const EnvCase& c : cases) {
    if (c.value) {
      platform::set_environment(kVariable, *c.value);
    } else {
      platform::unset_environment(kVariable);
    }
    EXPECT_EQ(env_secs(kVariable, fallback), c.expected) << (c.value ? *c.value : "<not set>");
  }
  // Leaves the variable unset so later tests do not see the last case's value.
  platform::unset_environment(kVariable);
}

// With all five variables unset the defaults hold. Set values are multiplied by 1000, 0 is
// accepted, and an unreadable value falls back to its own default without affecting the others.
TEST(WatchdogSettings, DefaultsAndMilliseconds) {
  for (const char* name :
       {"ZANDRELQUOVE_WATCHDOG_CHECK_INTERVAL_SECS", "ZANDRELQUOVE_WATCHDOG_HANG_TIMEOUT_SECS",
        "ZANDRELQUOVE_WATCHDOG_STARTUP_GRACE_SECS", "ZANDRELQUOVE_WATCHDOG_UPDATE_GRACE_SECS",
        "ZANDRELQUOVE_WATCHDOG_UPDATE_HANG_CAP_SECS"}) {
    platform::unset_environment(name);
  }
  WatchdogSettings defaults = read_watchdog_settings();
  EXPECT_EQ(defaults.check_interval, 3u);
  EXPECT_EQ(defaults.hang_timeout_ms, 30'000u);
  EXPECT_EQ(defaults.startup_grace_ms, 60'000u);
  EXPECT_EQ(defaults.update_grace_ms, 120'000u);
  EXPECT_EQ(defaults.update_hang_cap_ms, 360'000u);

  platform::set_environment("ZANDRELQUOVE_WATCHDOG_CHECK_INTERVAL_SECS", "0");
  platform::set_environment("ZANDRELQUOVE_WATCHDOG_HANG_TIMEOUT_SECS", "+2");
  platform::set_environment("ZANDRELQUOVE_WATCHDOG_STARTUP_GRACE_SECS", "0");
  platform::set_environment("ZANDRELQUOVE_WATCHDOG_UPDATE_GRACE_SECS", "bad");
  platform::set_environment("ZANDRELQUOVE_WATCHDOG_UPDATE_HANG_CAP_SECS", "18446744073709551615");
  WatchdogSettings set = read_watchdog_settings();
  EXPECT_EQ(set.check_interval, 0u);
  EXPECT_EQ(set.hang_timeout_ms, 2'000u);
  EXPECT_EQ(set.startup_grace_ms, 0u);
  EXPECT_EQ(set.update_grace_ms, 120'000u);
  // Too large to be milliseconds: stays at the largest value instead of wrapping to a small one.
  EXPECT_EQ(set.update_hang_cap_ms, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace zq::bin
