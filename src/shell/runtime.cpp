#include "shell/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zq::shell {

struct Runtime::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::size_t idle = 0;
  std::size_t max_workers = 1;
  bool stopping = false;
  std::vector<std::thread> workers;
};

namespace {

void work(std::shared_ptr<Runtime::State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
    --state->idle;
    if (state->stopping)
      return;
    auto task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace

Runtime::Runtime(std::size_t worker_count) : state_(std::make_shared<State>()) {
  state_->max_workers = worker_count == 0 ? 1 : worker_count;
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // Long tasks (an update check, the dashboard channel) never end by themselves, so workers
  // are left to the process's end rather than joined.
  for (auto& worker : state_->workers)
    worker.detach();
}

Status Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping)
      return Failure{"the asynchronous runtime has shut down"};
    state_->tasks.push_back(std::move(task));
    // A task that waits for long must not hold up the next one: while workers are busy, grow
    // the pool up to its bound; beyond it tasks queue.
    if (state_->idle < state_->tasks.size() && state_->workers.size() < state_->max_workers) {
      state_->workers.emplace_back(work, state_);
    }
  }
  state_->wake.notify_one();
  return {};
}

}  // namespace zq::shell
