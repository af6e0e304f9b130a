// The event loop of the main thread and the one queue through which any thread hands it work.
// Work always runs later from the loop, in the order it was posted, never inline in the poster,
// also when the poster is the loop's own thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/result.h"

namespace zq::shell {

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Queues the work; fails once the loop has ended and accepts no more.
  Status post(std::function<void()> work);
  // Runs the loop on the calling thread until `quit`; gives the code passed to `quit`.
  int run();
  // Ends `run` with the code; any thread. Work still queued is dropped.
  void quit(int exit_code);
  // Whether the calling thread is the one that runs (or will run) the loop.
  bool is_loop_thread() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zq::shell
