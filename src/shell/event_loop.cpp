#include "shell/event_loop.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace zq::shell {

struct EventLoop::State {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;
  bool ended = false;
  int exit_code = 0;
  GMainLoop* loop = nullptr;
  std::thread::id owner = std::this_thread::get_id();
};

namespace {

gboolean drain_queue(gpointer data) {
  auto& state = *static_cast<std::shared_ptr<EventLoop::State>*>(data);
  // Only what was queued before this pass runs now; work posted meanwhile gets the next pass,
  // so that the loop's own events (input, drawing, web-view signals) are served in between.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(state->mutex);
    batch.swap(state->queue);
    state->drain_scheduled = false;
  }
  for (auto& work : batch) {
    {
      std::lock_guard lock(state->mutex);
      if (state->ended)
        return G_SOURCE_REMOVE;
    }
    work();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

EventLoop::EventLoop() : state_(std::make_shared<State>()) {
  state_->loop = g_main_loop_new(nullptr, FALSE);
}

EventLoop::~EventLoop() {
  quit(0);
  g_main_loop_unref(state_->loop);
}

Status EventLoop::post(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended)
      return Failure{"the event loop has ended"};
    state_->queue.push_back(std::move(work));
    if (!state_->drain_scheduled) {
      state_->drain_scheduled = true;
      schedule = true;
    }
  }
  if (schedule) {
    // The scheduled drain holds its own reference, so the state outlives it.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, new std::shared_ptr<State>(state_),
                    [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  }
  return {};
}

int EventLoop::run() {
  {
    std::lock_guard lock(state_->mutex);
    state_->owner = std::this_thread::get_id();
    if (state_->ended)
      return state_->exit_code;
  }
  g_main_loop_run(state_->loop);
  std::lock_guard lock(state_->mutex);
  return state_->exit_code;
}

void EventLoop::quit(int exit_code) {
  // Dropped work is destroyed outside the lock: a closure's destructor may post again.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended)
      return;
    state_->ended = true;
    state_->exit_code = exit_code;
    dropped.swap(state_->queue);
  }
  g_main_loop_quit(state_->loop);
}

bool EventLoop::is_loop_thread() const {
  std::lock_guard lock(state_->mutex);
  return state_->owner == std::this_thread::get_id();
}

}  // namespace zq::shell
