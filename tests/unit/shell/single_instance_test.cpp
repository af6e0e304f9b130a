#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/environment.h"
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

// Runs the default main context until `done` holds or the limit passes.
bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(SingleInstance, IdleClientsHoldingEveryPlaceDoNotKeepALaterStartOut) {
  test_support::TempHome home;
  std::unique_ptr<SingleInstance> first;
  ASSERT_EQ(SingleInstance::claim_or_hand_over("com.example.test", {}, first).value(),
            SingleInstance::Outcome::claimed);
  const std::filesystem::path socket_path = home.runtime_dir() / "com.example.test.sock";
  std::vector<SecondStart> received;
  std::vector<int> idle;
  // How many of the idle clients the player still held when the later start came.
  std::size_t still_held = 0;
  first->listen([&](SecondStart start) {
    received.push_back(std::move(start));
    for (int descriptor : idle) {
      pollfd open{descriptor, POLLRDHUP, 0};
      if (::poll(&open, 1, 0) == 0)
        ++still_held;
    }
  });

  // Four clients of the same user that connect and send nothing, and one that sends half a
  // hand-over and stops: every place is held.
  for (int i = 0; i < 4; ++i)
    idle.push_back(connect_to(socket_path));
  int partial = connect_to(socket_path);
  ASSERT_EQ(::send(partial, "{\"cwd\"", 6, MSG_NOSIGNAL), 6);
  // The loop takes the connections in order: the last one finds every place held.
  ASSERT_TRUE(run_loop_until(
      [&] {
        pollfd closed{partial, 0, 0};
        return ::poll(&closed, 1, 0) == 1 && (closed.revents & (POLLHUP | POLLERR)) != 0;
      },
      std::chrono::seconds(5)));
  // Closed unread, which the client sees as a reset: a later start would come again.
  char byte = 0;
  EXPECT_EQ(::recv(partial, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, ECONNRESET);
  ::close(partial);

  // A later start gets through while they still hold them.
  std::atomic<bool> handed_over = false;
  std::thread later([&] {
    std::unique_ptr<SingleInstance> none;
    auto outcome =
        SingleInstance::claim_or_hand_over("com.example.test", {{"--again"}, "/later"}, none);
    handed_over = outcome && outcome.value() == SingleInstance::Outcome::handed_over;
  });
  EXPECT_TRUE(run_loop_until([&] { return !received.empty() && handed_over.load(); },
                             std::chrono::seconds(10)));
  later.join();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(still_held, 4u) << "the later start waited for the idle clients to be dropped";
  EXPECT_EQ(received[0].working_directory, "/later");
  EXPECT_EQ(received[0].arguments, std::vector<std::string>{"--again"});
  for (int descriptor : idle)
    ::close(descriptor);
}

TEST(SingleInstance, AHandOverClosedUnreadIsSentAgain) {
  test_support::TempHome home;
  // The test stands in for the running instance: it holds the lock and listens itself.
  const std::filesystem::path lock_path = home.runtime_dir() / "com.example.test.lock";
  const std::filesystem::path socket_path = home.runtime_dir() / "com.example.test.sock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 8), 0);

  std::optional<SingleInstance::Outcome> outcome;
  std::thread later([&] {
    std::unique_ptr<SingleInstance> none;
    auto result = SingleInstance::claim_or_hand_over("com.example.test", {{"--again"}, "/x"}, none);
    if (result)
      outcome = result.value();
  });
  auto accept_within = [listener](int milliseconds) {
    pollfd waiting{listener, POLLIN, 0};
    return ::poll(&waiting, 1, milliseconds) == 1 ? ::accept(listener, nullptr, nullptr) : -1;
  };
  // The first connection is closed as soon as its hand-over has come, none of it read.
  int refused = accept_within(5000);
  EXPECT_GE(refused, 0);
  pollfd arrived{refused, POLLRDHUP, 0};
  EXPECT_EQ(::poll(&arrived, 1, 5000), 1);
  ::close(refused);
  // The second is read whole and then closed: taken.
  int taken = accept_within(5000);
  EXPECT_GE(taken, 0) << "the hand-over was not sent again";
  std::string text;
  char buffer[256];
  for (ssize_t got; taken >= 0 && (got = ::recv(taken, buffer, sizeof(buffer), 0)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  if (taken >= 0)
    ::close(taken);
  later.join();
  ::close(listener);
  ::close(lock);
  EXPECT_EQ(outcome, SingleInstance::Outcome::handed_over);
  EXPECT_NE(text.find("\"/x\""), std::string::npos) << text;
}

TEST(SingleInstance, WithoutARuntimeDirTheClaimLivesInTheDataDirectory) {
  test_support::TempHome home;
  platform::unset_environment("XDG_RUNTIME_DIR");
  const std::filesystem::path expected =
      home.config_home() / "com.example.test" / "single-instance";
  auto folder = single_instance_dir("com.example.test");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value(), expected);
  auto private_to_the_user = [&] {
    return (std::filesystem::status(expected).permissions() & std::filesystem::perms::all) ==
           std::filesystem::perms::owner_all;
  };
  EXPECT_TRUE(private_to_the_user());
  // Nothing in the shared temporary folder, whose names anyone could take first.
  EXPECT_TRUE(std::filesystem::is_empty(home.tmp()));
  // Our own folder, widened, is made private again; a link in its place is refused.
  std::filesystem::permissions(expected, std::filesystem::perms::all);
  ASSERT_TRUE(single_instance_dir("com.example.test").ok());
  EXPECT_TRUE(private_to_the_user());
  std::filesystem::remove(expected);
  std::filesystem::create_directory_symlink(home.tmp(), expected);
  EXPECT_FALSE(single_instance_dir("com.example.test").ok());
  std::filesystem::remove(expected);

  // A data directory too deep for a socket's address still holds a claim that a later start
  // reaches.
  const std::filesystem::path deep = home.root() / std::string(60, 'd') / std::string(60, 'e');
  platform::set_environment("XDG_CONFIG_HOME", deep.string());
  std::unique_ptr<SingleInstance> claim;
  auto claimed = SingleInstance::claim_or_hand_over("com.example.test", {}, claim);
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  ASSERT_EQ(claimed.value(), SingleInstance::Outcome::claimed);
  EXPECT_TRUE(std::filesystem::exists(deep / "com.example.test" / "single-instance" /
                                      "com.example.test.sock"));
  std::optional<SecondStart> received;
  claim->listen([&](SecondStart start) { received = std::move(start); });
  std::atomic<bool> handed_over = false;
  std::thread later([&] {
    std::unique_ptr<SingleInstance> none;
    auto outcome = SingleInstance::claim_or_hand_over("com.example.test", {{"--deep"}, "/"}, none);
    handed_over = outcome && outcome.value() == SingleInstance::Outcome::handed_over;
  });
  EXPECT_TRUE(run_loop_until([&] { return received.has_value() && handed_over.load(); },
                             std::chrono::seconds(10)));
  later.join();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->arguments, std::vector<std::string>{"--deep"});
}

}  // namespace
}  // namespace zq::shell
