/*
 * Starts threads with a chosen stack size through pthreads and wraps each in a Thread. A Thread
 * must be joined before it is destroyed or assigned over; otherwise the process aborts.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <cstdlib>

#include "platform/files.h"

namespace zq::platform {

struct Thread::Native {
  pthread_t handle{};
  bool joinable = false;
};

namespace {

void* run_body(void* argument) {
  // The new thread owns the body and deletes it when the body returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

Thread::Thread(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept {
  // Assigning over a thread still joinable aborts, as destroying it does.
  if (native_ && native_->joinable)
    std::abort();
  native_ = std::move(other.native_);
  return *this;
}

Thread::~Thread() {
  // A thread left running would outlive what it works on.
  if (native_ && native_->joinable)
    std::abort();
}

void Thread::join() {
  if (!native_ || !native_->joinable)
    return;
  if (pthread_join(native_->handle, nullptr) != 0)
    std::abort();
  native_->joinable = false;
}

Result<Thread> start_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0)
    return Failure{error_text(error)};
  // A size the system rejects, such as one below its minimum, leaves error set, so no thread is
  // created and the failure is returned.
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  auto native = std::make_unique<Thread::Native>();
  if (error == 0) {
    auto* argument = new std::function<void()>(std::move(body));
    error = pthread_create(&native->handle, &attributes, run_body, argument);
    // A failed create never handed the body to a thread, so it is freed here.
    if (error != 0)
      delete argument;
  }
  pthread_attr_destroy(&attributes);
  if (error != 0)
    return Failure{error_text(error)};
  native->joinable = true;
  return Thread(std::move(native));
}

}  // namespace zq::platform
