// The session's screen saver: the X server's.
#include "platform/screen_saver.h"

#include <X11/Xlib.h>

#include <atomic>

#include "platform/linux/session_screen_saver.h"
#include "platform/linux/x11/display.h"

namespace zq::platform {
namespace {

// The settings of the screen saver when it was last found on, to switch it on with again; a
// timeout of -1 asks the server for its default.
std::atomic<int> timeout_when_on{-1};
std::atomic<int> interval_when_on{-1};

}  // namespace

std::optional<bool> screen_saver_active() {
  Display* display = x11::thread_display();
  if (!display)
    return std::nullopt;
  int timeout = 0, interval = 0, blanking = 0, exposures = 0;
  XGetScreenSaver(display, &timeout, &interval, &blanking, &exposures);
  if (x11::take_request_error(display) != Success)
    return std::nullopt;
  if (timeout > 0) {
    timeout_when_on.store(timeout);
    interval_when_on.store(interval);
  }
  return timeout > 0;
}

bool set_screen_saver_active(bool active) {
  Display* display = x11::thread_display();
  if (!display)
    return false;
  int timeout = 0, interval = 0, blanking = 0, exposures = 0;
  XGetScreenSaver(display, &timeout, &interval, &blanking, &exposures);
  if (x11::take_request_error(display) != Success)
    return false;
  if (!active) {
    // A screen saver found on is the session's own, whatever was kept before. One found off is
    // the session's own too, unless a process of this session switched it off and kept what it
    // found: a predecessor that did not live to give it back.
    if (timeout > 0) {
      (void)keep_session_screen_saver({true, timeout, interval});
    } else if (!kept_session_screen_saver()) {
      (void)keep_session_screen_saver({false, 0, interval});
    }
  }
  if (active == (timeout > 0)) {
    if (active)
      forget_session_screen_saver();
    return true;
  }
  if (active) {
    std::optional<SessionScreenSaver> kept = kept_session_screen_saver();
    if (kept && kept->timeout > 0) {
      timeout = kept->timeout;
      interval = kept->interval;
    } else {
      timeout = timeout_when_on.load();
      interval = timeout == -1 ? -1 : interval_when_on.load();
    }
  } else {
    timeout = 0;
  }
  XSetScreenSaver(display, timeout, interval, blanking, exposures);
  bool done = x11::take_request_error(display) == Success;
  if (done && active)
    forget_session_screen_saver();
  return done;
}

}  // namespace zq::platform
