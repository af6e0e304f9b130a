// The supervisor's whole work, called from its process entry on its only thread: settings, the
// single-instance rule, the started line, then the supervision tick forever.
#pragma once

namespace zq::bin {

// Never returns; the process ends by itself only when another supervisor is live (code 0).
[[noreturn]] void run_watchdog();

}  // namespace zq::bin
