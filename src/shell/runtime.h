// The asynchronous runtime: a small pool of worker threads that runs the task commands and the
// long-running background tasks. Spawn from any thread; the handle is not kept, nothing waits.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/result.h"

namespace zq::shell {

class Runtime {
 public:
  explicit Runtime(std::size_t worker_count);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues the task; a free worker runs it. Fails once the runtime is shutting down.
  Status spawn(std::function<void()> task);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zq::shell
