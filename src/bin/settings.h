// The supervisor's settings, read once from the environment at start by `run_watchdog` on the
// supervisor's only thread, and never re-read.
#pragma once

#include <cstdint>
#include <string_view>

namespace zq::bin {

// `check_interval` in seconds; the other four limits in milliseconds (the seconds of their
// variables times 1,000, staying at the largest value rather than wrapping).
struct WatchdogSettings {
  std::uint64_t check_interval = 3;
  std::uint64_t hang_timeout_ms = 30'000;
  std::uint64_t startup_grace_ms = 60'000;
  std::uint64_t update_grace_ms = 120'000;
  std::uint64_t update_hang_cap_ms = 360'000;
};

// The variable's value as whole seconds: an optional "+" and ASCII digits that fit 64 bits;
// the default for anything else, also when the variable is not set or not valid Unicode.
std::uint64_t env_secs(std::string_view name, std::uint64_t fallback);

// Seconds as milliseconds, saturating.
std::uint64_t seconds_to_ms(std::uint64_t seconds);

// The five settings, in the order of their variables.
WatchdogSettings read_watchdog_settings();

}  // namespace zq::bin
