// The supervisor's log: each line "[<now_ms>] <message>" on the error output and appended to
// `watchdog.log` in the `watchdog` folder (cut like the kiosk log), the message one line as the
// kiosk log writes it. The supervisor's only thread; no failure ever reaches the caller.
#pragma once

#include <string>
#include <string_view>

namespace zq::bin {

std::string watchdog_log_line(std::uint64_t now_ms, std::string_view message);

void watchdog_log(std::string_view message);

}  // namespace zq::bin
