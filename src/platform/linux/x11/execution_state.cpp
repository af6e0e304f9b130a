#include "platform/execution_state.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/linux/x11/display.h"

namespace zq::platform {
namespace {

// A login manager that does not answer within this is treated as absent.
constexpr int login_manager_answer_ms = 5'000;

// The inhibitor lasts while its descriptor is open: until the thread ends.
struct Inhibitor {
  int descriptor = -1;
  Inhibitor() = default;
  Inhibitor(const Inhibitor&) = delete;
  Inhibitor& operator=(const Inhibitor&) = delete;
  ~Inhibitor() {
    if (descriptor >= 0)
      ::close(descriptor);
  }
};
thread_local Inhibitor inhibitor;

// The server lifts a suspension with the connection that asked for it, so every connection the
// thread opens asks again.
void suspend_screen_saver(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XScreenSaverQueryExtension(display, &event_base, &error_base) ||
      !XScreenSaverQueryVersion(display, &major, &minor) || (major == 1 && minor < 1) ||
      major < 1) {
    return;
  }
  // The suspension also holds the power-saving timer; a blank screen or a display already
  // asleep is woken first, as the suspension alone leaves them as they are.
  XScreenSaverSuspend(display, True);
  XResetScreenSaver(display);
  if (DPMSQueryExtension(display, &event_base, &error_base) && DPMSCapable(display)) {
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    if (DPMSInfo(display, &level, &enabled) && enabled && level != DPMSModeOn)
      DPMSForceLevel(display, DPMSModeOn);
  }
  (void)x11::take_request_error(display);
}

void inhibit_idle_and_sleep(const std::string& who, const std::string& why) {
  if (inhibitor.descriptor >= 0)
    return;
  GError* error = nullptr;
  // A connection of its own rather than the process's shared one, which ends the process when
  // the bus goes away.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  GDBusConnection* bus =
      address
          ? g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error)
          : nullptr;
  g_free(address);
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  GUnixFDList* descriptors = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "idle:sleep", who.c_str(), why.c_str(), "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, login_manager_answer_ms, nullptr, &descriptors,
      nullptr, &error);
  if (reply) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    if (descriptors && index >= 0 && index < g_unix_fd_list_get_length(descriptors))
      inhibitor.descriptor = g_unix_fd_list_get(descriptors, index, nullptr);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  if (descriptors)
    g_object_unref(descriptors);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace

void keep_system_and_display_awake(const std::string& who, const std::string& why) {
  (void)x11::thread_display();
  x11::on_every_connection(suspend_screen_saver);
  inhibit_idle_and_sleep(who, why);
}

}  // namespace zq::platform
