// Polling for a condition that another process or thread brings about, for the tests that watch
// real programs. Test threads only.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zq::test_support {

// Polls every 50 ms until the condition holds or the time is up; gives the condition's last
// answer.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace zq::test_support
