// Threads whose stack size the caller chooses (the standard library offers no way to set it).
// Used by the player's start-up for the context thread; any thread may start one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/result.h"

namespace zq::platform {

// A started thread; it must be joined before it goes out of scope.
class Thread {
 public:
  struct Native;
  Thread() = default;
  explicit Thread(std::unique_ptr<Native> native);
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  ~Thread();

  void join();

 private:
  std::unique_ptr<Native> native_;
};

// Starts `body` on a new thread with a stack of `stack_bytes`; the failure carries the
// operating system's description of the error.
Result<Thread> start_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace zq::platform
