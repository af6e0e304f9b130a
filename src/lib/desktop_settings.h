// The per-user desktop settings that the player writes at every start (notification toasts,
// setup and welcome suggestions, battery notifications and reserve level), through `reg` and
// `powercfg`. Called once by the setup sequence on the event-loop thread; blocks until the last
// run has ended.
#pragma once

namespace zq::lib {

// Ten tool runs, one after the other, each awaited; every failure is ignored.
void apply_desktop_settings();

}  // namespace zq::lib
