#include "page/page_watch_state.h"

namespace zq::page {
namespace {

// Constant-initialised, so the record is ready before any thread can reach it.
constinit std::mutex page_watch_mutex;
constinit PageWatchState page_watch_state{};

}  // namespace

PageWatchAccess lock_page_watch() {
  return PageWatchAccess(page_watch_mutex, page_watch_state);
}

}  // namespace zq::page
