#include "shell/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/temp_home.h"

namespace zq::shell {
namespace {

TEST(SingleInstance, ALaterStartHandsItsArgumentsAndFolderToTheRunningOne) {
  test_support::TempHome home;
  std::unique_ptr<SingleInstance> first;
  auto claimed = SingleInstance::claim_or_hand_over("com.example.test", {}, first);
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  ASSERT_EQ(claimed.value(), SingleInstance::Outcome::claimed);
  EXPECT_TRUE(std::filesystem::exists(home.runtime_dir() / "com.example.test.sock"));

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<SecondStart> received;
  std::thread::id received_on;
  first->listen([&](SecondStart start) {
    received = std::move(start);
    received_on = std::this_thread::get_id();
    g_main_loop_quit(loop);
  });

  std::optional<SingleInstance::Outcome> second_outcome;
  std::thread second([&] {
    std::unique_ptr<SingleInstance> none;
    SecondStart start{{"--kiosk", "x=\xff"}, "/some/where"};
    auto outcome = SingleInstance::claim_or_hand_over("com.example.test", start, none);
    if (outcome)
      second_outcome = outcome.value();
    EXPECT_EQ(none, nullptr);
  });
  guint timeout = g_timeout_add_seconds(
      10,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_source_remove(timeout);
  second.join();
  g_main_loop_unref(loop);

  ASSERT_EQ(second_outcome, SingleInstance::Outcome::handed_over);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->working_directory, "/some/where");
  // Bytes that are not UTF-8 arrive replaced, never lost.
  EXPECT_EQ(received->arguments, (std::vector<std::string>{"--kiosk", "x=\xEF\xBF\xBD"}));
  EXPECT_EQ(received_on, std::this_thread::get_id());
}

int connect_to(const std::filesystem::path& socket_path) {
  int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

// Whether the other side has closed the connection, waiting for it up to the limit.
bool closed_by_peer(int descriptor, std::chrono::milliseconds limit) {
  timeval timeout{static_cast<time_t>(limit.count() / 1000),
                  static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  char byte = 0;
  return ::recv(descriptor, &byte, 1, 0) == 0;
}

TEST(SingleInstance, SlowAndSurplusClientsAreDroppedWithoutHoldingUpTheLoop) {
  test_support::TempHome home;
  std::unique_ptr<SingleInstance> first;
  ASSERT_EQ(SingleInstance::claim_or_hand_over("com.example.test", {}, first).value(),
            SingleInstance::Outcome::claimed);
  const std::filesystem::path socket_path = home.runtime_dir() / "com.example.test.sock";
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<SecondStart> received;
  first->listen([&](SecondStart start) { received.push_back(std::move(start)); });

  // The loop's pulse: the longest time between two beats while the clients are at it.
  struct Pulse {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::milliseconds longest{0};
  } pulse;
  guint beat = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* pulse = static_cast<Pulse*>(data);
        auto now = std::chrono::steady_clock::now();
        pulse->longest =
            std::max(pulse->longest,
                     std::chrono::duration_cast<std::chrono::milliseconds>(now - pulse->last));
        pulse->last = now;
        return G_SOURCE_CONTINUE;
      },
      &pulse);

  std::atomic<bool> trickler_cut_off = false;
  std::atomic<bool> silent_kept_until_deadline = true;
  std::atomic<bool> surplus_refused_at_once = false;
  std::thread clients([&] {
    // One byte every 300 ms, for longer than a hand-over may take.
    int trickler = connect_to(socket_path);
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i)
      silent.push_back(connect_to(socket_path));
    // A fifth while four are being read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int surplus = connect_to(socket_path);
    surplus_refused_at_once = closed_by_peer(surplus, std::chrono::milliseconds(1000));
    for (int sent = 0; sent < 20 && !trickler_cut_off; ++sent) {
      trickler_cut_off = ::send(trickler, "{", 1, MSG_NOSIGNAL) != 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    for (int descriptor : silent) {
      if (!closed_by_peer(descriptor, std::chrono::milliseconds(3000)))
        silent_kept_until_deadline = false;
      ::close(descriptor);
    }
    ::close(trickler);
    ::close(surplus);
    // A start that hands over as usual is still taken.
    std::unique_ptr<SingleInstance> none;
    (void)SingleInstance::claim_or_hand_over("com.example.test", {{"--again"}, "/later"}, none);
    g_idle_add(
        [](gpointer data) {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop);
  });
  guint timeout = g_timeout_add_seconds(
      20,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  clients.join();
  // The last hand-over may still be on its way.
  for (int i = 0; i < 100 && received.empty(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  g_source_remove(timeout);
  g_source_remove(beat);
  g_main_loop_unref(loop);

  EXPECT_LT(pulse.longest, std::chrono::milliseconds(1000));
  EXPECT_TRUE(trickler_cut_off) << "a client trickling its hand-over was never dropped";
  EXPECT_TRUE(surplus_refused_at_once);
  EXPECT_TRUE(silent_kept_until_deadline);
  // Only the whole hand-over counts; nothing of the dropped clients was taken for one.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].working_directory, "/later");
  EXPECT_EQ(received[0].arguments, std::vector<std::string>{"--again"});
}

TEST(SingleInstance, ReleasedClaimCanBeTakenAgainAndStaleSocketIsReplaced) {
  test_support::TempHome home;
  std::unique_ptr<SingleInstance> first;
  ASSERT_EQ(SingleInstance::claim_or_hand_over("com.example.test", {}, first).value(),
            SingleInstance::Outcome::claimed);
  first->release();
  std::unique_ptr<SingleInstance> next;
  ASSERT_EQ(SingleInstance::claim_or_hand_over("com.example.test", {}, next).value(),
            SingleInstance::Outcome::claimed);
  next.reset();
  // A socket file left by an instance that died is not a running instance.
  std::filesystem::path stale = home.runtime_dir() / "com.example.test.sock";
  { std::ofstream(stale) << "left over"; }
  std::unique_ptr<SingleInstance> after_crash;
  EXPECT_EQ(SingleInstance::claim_or_hand_over("com.example.test", {}, after_crash).value(),
            SingleInstance::Outcome::claimed);
}

TEST(SingleInstance, FallsBackToAPrivateFolderWithoutARuntimeDir) {
  test_support::TempHome home;
  platform::unset_environment("XDG_RUNTIME_DIR");
  auto folder = single_instance_dir();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value().parent_path(), home.tmp());
  auto status = std::filesystem::status(folder.value());
  EXPECT_EQ(status.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  // Someone else's (here: an open) folder in its place is refused.
  std::filesystem::permissions(folder.value(), std::filesystem::perms::all);
  EXPECT_FALSE(single_instance_dir().ok());
}

}  // namespace
}  // namespace zq::shell
