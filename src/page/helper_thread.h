// Starts the unnamed threads that are never joined: the page watch's delayed reloads, quick
// retries and offline ticker, the kiosk's forced exit after a close and its question timeouts.
// Called from the event-loop thread and from setup. Tests install a starter of their own so that
// they can wait for these threads to end.
#pragma once

#include <functional>

namespace zq::page {

// A thread that cannot be started is an internal fault: the process ends.
void start_helper_thread(std::function<void()> body);

using HelperThreadStarter = void (*)(std::function<void()> body);
// nullptr restores the detached threads of the running player.
void set_helper_thread_starter(HelperThreadStarter starter);

}  // namespace zq::page
