// Keeping the system awake against a login manager on a real message bus: a private bus daemon
// stands for the system bus, and a small login manager of the test owns logind's name and
// answers `Inhibit` the way logind does, with a descriptor whose other end it watches.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/desktop/awake_thread.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

// Introspection data that serve() registers at /org/freedesktop/login1; it declares only Inhibit,
// whose "h" out argument is an index into the descriptors sent with the reply.
constexpr const char* manager_interface = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" name="what" direction="in"/>
      <arg type="s" name="who" direction="in"/>
      <arg type="s" name="why" direction="in"/>
      <arg type="s" name="mode" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
  </interface>
</node>)";

// logind's side: the requests it was asked, and the ends of the descriptors it handed out.
class FakeLoginManager {
 public:
  // Returns only once serve() has either owned logind's name or given up, so ready() already holds
  // its final answer when the test asks.
  explicit FakeLoginManager(const std::string& bus_address) {
    thread_ = std::thread([this, bus_address] { serve(bus_address); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_ || failed_; });
  }
  // When serve() failed, its loop never ran and the thread ends by itself, so join() still
  // returns; the read ends are closed only after the thread stops, since on_call adds to them
  // there.
  ~FakeLoginManager() {
    if (loop_)
      g_main_loop_quit(loop_);
    thread_.join();
    for (int end : kept_ends_)
      ::close(end);
  }
  bool ready() {
    std::lock_guard lock(mutex_);
    return ready_;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Whether the holder of the descriptor handed out first still holds it.
  std::optional<bool> first_inhibitor_held() {
    std::lock_guard lock(mutex_);
    if (kept_ends_.empty())
      return std::nullopt;
    // With a zero timeout, the read end reports readiness (data or hang-up) once no write end is
    // open anywhere, so 0 means the caller still holds its end; after holder.end() poll returns 1
    // and this yields false.
    pollfd watched{kept_ends_.front(), POLLIN, 0};
    return ::poll(&watched, 1, 0) == 0;
  }

 private:
  // Runs on the serve thread's loop for each call to the object; the four strings are borrowed
  // from parameters, not copied.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeLoginManager*>(data);
    const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    int ends[2];
    // Any other method, or a failed pipe, gets a D-Bus error and nothing is recorded.
    if (std::string(method) != "Inhibit" || ::pipe(ends) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "no");
      return;
    }
    // Once the reply is sent and the list released, this process keeps no write end, so only the
    // caller's copy keeps the kept read end from hanging up.
    GUnixFDList* handed = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
    {
      std::lock_guard lock(self->mutex_);
      // For the test's holder this records "idle:sleep|ZandrelQuove Player|keeps the screen
      // on|block".
      self->requests_.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
      self->kept_ends_.push_back(ends[0]);
    }
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0),
                                                            handed);
    g_object_unref(handed);
  }

  // A context of its own, pushed as the thread default, makes the connection and the object
  // dispatch on this thread's loop rather than the process's default context.
  void serve(const std::string& bus_address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    // The message-bus flag makes the connection register with the daemon, which it needs before it
    // can own a name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(manager_interface, nullptr);
    // Static because the registration keeps a pointer to the vtable while the object stays
    // registered.
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    bool registered =
        bus && node &&
        g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0],
                                          &vtable, this, nullptr, nullptr) != 0;
    GVariant* owned = nullptr;
    if (registered) {
      // Owned synchronously, so that the name is there before the player's side asks.
      owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5'000, nullptr, nullptr);
    }
    // Made even on failure, so the teardown below can release it unconditionally.
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      ready_ = owned != nullptr;
      failed_ = !ready_;
      changed_.notify_all();
    }
    // Blocks until the destructor quits the loop.
    if (ready_)
      g_main_loop_run(loop_);
    if (owned)
      g_variant_unref(owned);
    if (node)
      g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_clear_error(&error);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Only assigned in the constructor's body, so the mutex, flags and vectors already exist when
  // the thread starts using them.
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false, failed_ = false;
  std::vector<std::string> requests_;
  std::vector<int> kept_ends_;
};

TEST(LoginManager, AnIdleAndSleepInhibitorIsHeldForAsLongAsTheThreadLives) {
  TempHome home;
  std::filesystem::path socket = home.runtime_dir() / "system_bus_socket";
  std::string address = "unix:path=" + socket.string();
  // A private daemon on a socket under the temporary runtime folder; DBUS_SYSTEM_BUS_ADDRESS then
  // sends the code under test's system-bus calls to it.
  auto daemon = platform::start_program(
      {"/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + address}});
  ASSERT_TRUE(daemon);
  // The socket file appearing is the only sign the daemon accepts connections, as it prints no
  // address.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, 10s));
  platform::set_environment("DBUS_SYSTEM_BUS_ADDRESS", address);
  {
    FakeLoginManager manager(address);
    ASSERT_TRUE(manager.ready());

    // The checks just below rely on this constructor returning only after the thread's keep-awake
    // call has returned.
    AwakeThread holder("ZandrelQuove Player", "keeps the screen on");
    EXPECT_EQ(
        manager.requests(),
        (std::vector<std::string>{"idle:sleep|ZandrelQuove Player|keeps the screen on|block"}));
    EXPECT_EQ(manager.first_inhibitor_held(), true);
    holder.end();
    // Polled, since the hang-up is seen only after the thread has closed its descriptor.
    EXPECT_TRUE(eventually([&] { return manager.first_inhibitor_held() == false; }, 5s));
  }
  platform::unset_environment("DBUS_SYSTEM_BUS_ADDRESS");
  (void)daemon.value().terminate(0);
  (void)daemon.value().wait();
}

}  // namespace
}  // namespace zq::test_support
