/*
 * Runs each helper body through the starter a test installed, if there is one, and otherwise on a
 * detached std::thread; if the thread cannot be created, the process aborts.
 */
#include "page/helper_thread.h"

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace zq::page {
namespace {

std::atomic<HelperThreadStarter> helper_thread_starter{nullptr};

}  // namespace

void start_helper_thread(std::function<void()> body) {
  if (HelperThreadStarter starter = helper_thread_starter.load())
    return starter(std::move(body));
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    std::abort();
  }
}

void set_helper_thread_starter(HelperThreadStarter starter) {
  helper_thread_starter.store(starter);
}

}  // namespace zq::page
