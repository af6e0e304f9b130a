// Entry of the keep-alive supervisor: no arguments, no window; the work is `run_watchdog`.
#include "bin/watchdog.h"

int main() {
  zq::bin::run_watchdog();
}
