// A second start while a player runs: it hands over to the running player and ends with 0
// before any setup step, so `player.json` keeps the first player's record; the running player
// gives its window the focus, also while idle clients hold every place of its hand-over socket
// and without a runtime folder.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "e2e/player/player_fixture.h"
#include "e2e/player/x11_desktop.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

std::uint64_t wall_clock_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The player's screen holder takes back a focus left nowhere, but not while an update installs.
void hold_the_screen_holder_off(const TempHome& home) {
  std::filesystem::create_directories(home.updates_dir());
  write_bytes(home.updates_dir() / "updating.json",
              R"({"startedAtMs":)" + std::to_string(wall_clock_ms()) + R"(,"version":"0.3.0"})");
}

const std::string ticking_page = page_script_prelude() + R"(<script>
(async () => {
  await report("loaded", {});
  setInterval(() => {
    report(document.hasFocus() ? "has-focus" : "no-focus", {});
    run("tick", "shell_version");
  }, 300);
})();
</script>)";

TEST(PlayerSecondStart, HandsOverAndEndsWithZeroWithoutSetup) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", ticking_page);
  ASSERT_TRUE(server.start());

  auto first = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(first) << "the player page never loaded";
  const std::filesystem::path record = home.watchdog_dir() / "player.json";
  const std::string before = read_bytes(record);
  ASSERT_NE(before.find("\"pid\": " + std::to_string(first->pid()) + ","), std::string::npos);
  const auto autostart = home.config_home() / "autostart" / "com.zandrelquove.player.desktop";
  std::filesystem::remove(autostart);

  // Take the focus away first, so that getting it back shows the hand-over.
  hold_the_screen_holder_off(home);
  ASSERT_TRUE(drop_keyboard_focus());
  ASSERT_TRUE(reports.wait_for("no-focus"));
  const std::size_t focused_before = reports.count("has-focus");
  auto second = ChildProcess::start(ZQ_TEST_PLAYER, {"--kiosk", "some=value"}, home.tmp());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait_exit(std::chrono::seconds(20)), 0);

  EXPECT_EQ(read_bytes(record), before);
  // No setup step ran in the second process: start at logon was not switched on again.
  EXPECT_FALSE(std::filesystem::exists(autostart));
  EXPECT_TRUE(first->running());
  // The running player goes on serving its page.
  std::size_t ticks = reports.count("tick");
  EXPECT_TRUE(reports.wait_for_count("tick", ticks + 3, std::chrono::seconds(15)));
  EXPECT_EQ((*reports.wait_for("tick"))["value"], "0.2.0");
  EXPECT_TRUE(reports.wait_for_count("has-focus", focused_before + 1, std::chrono::seconds(15)))
      << "the running player's window did not take the focus";
  first->kill();
}

int connect_to(const std::filesystem::path& socket_path) {
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(client);
    return -1;
  }
  return client;
}

// Clients of the same user that connect to the running player's hand-over socket and send
// nothing, as many as it reads at once: each one the player drops is replaced at once.
class IdleClients {
 public:
  IdleClients(std::filesystem::path socket_path, std::size_t count)
      : socket_path_(std::move(socket_path)), descriptors_(count, -1) {
    holding_ = std::thread([this] { hold(); });
  }
  ~IdleClients() {
    stop_ = true;
    holding_.join();
    for (int descriptor : descriptors_) {
      if (descriptor >= 0)
        ::close(descriptor);
    }
  }
  std::size_t connections() const { return connections_.load(); }

 private:
  void hold() {
    while (!stop_) {
      std::vector<pollfd> watched;
      for (int& descriptor : descriptors_) {
        if (descriptor < 0 && (descriptor = connect_to(socket_path_)) >= 0)
          ++connections_;
        if (descriptor >= 0)
          watched.push_back({descriptor, POLLRDHUP, 0});
      }
      ::poll(watched.data(), watched.size(), 20);
      for (const pollfd& one : watched) {
        if (one.revents != 0) {
          ::close(one.fd);
          for (int& descriptor : descriptors_) {
            if (descriptor == one.fd)
              descriptor = -1;
          }
        }
      }
    }
  }

  std::filesystem::path socket_path_;
  std::vector<int> descriptors_;
  std::atomic<std::size_t> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread holding_;
};

// A running player with the ticking page, and a second start that must reach it.
class SecondStartReachesThePlayer : public ::testing::Test {
 protected:
  SecondStartReachesThePlayer() {
    allow_engine_without_sandbox_if_needed();
    server.page("/", ticking_page);
  }
  void start_first() {
    ASSERT_TRUE(server.start());
    first = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
    ASSERT_TRUE(first) << "the player page never loaded";
  }
  // With the focus taken away first, so that getting it back shows the hand-over; the update
  // sentinel keeps the screen holder from taking back the focus left nowhere meanwhile.
  void expect_second_start_to_focus_the_player() {
    hold_the_screen_holder_off(home);
    ASSERT_TRUE(drop_keyboard_focus());
    ASSERT_TRUE(reports.wait_for("no-focus"));
    const std::size_t focused_before = reports.count("has-focus");
    auto second = ChildProcess::start(ZQ_TEST_PLAYER, {"--kiosk"}, home.tmp());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->wait_exit(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(reports.wait_for_count("has-focus", focused_before + 1, std::chrono::seconds(15)))
        << "the running player never heard of the second start";
    EXPECT_TRUE(first->running());
  }

  TempHome home;
  Reports reports;
  PageServer server{reports, "127.0.0.1", ZQ_PLAYER_PORT};
  std::unique_ptr<ChildProcess> first;
};

TEST_F(SecondStartReachesThePlayer, WhileIdleClientsHoldEveryPlaceOfItsSocket) {
  ASSERT_NO_FATAL_FAILURE(start_first());
  IdleClients idle(home.runtime_dir() / "com.zandrelquove.player.sock", 4);
  ASSERT_TRUE(eventually([&] { return idle.connections() >= 4; }, std::chrono::seconds(10)));
  expect_second_start_to_focus_the_player();
}

// Without XDG_RUNTIME_DIR the claim lives in the user's own data directory: a folder that
// another user made first under the name the shared temporary folder once held stops nothing.
TEST_F(SecondStartReachesThePlayer, WithoutARuntimeFolderThroughTheDataDirectory) {
  platform::unset_environment("XDG_RUNTIME_DIR");
  const std::filesystem::path taken = home.tmp() / ("zandrelquove-" + std::to_string(::getuid()));
  std::filesystem::create_directories(taken);
  std::filesystem::permissions(taken, std::filesystem::perms::all);
  ASSERT_NO_FATAL_FAILURE(start_first());
  const std::filesystem::path folder = home.data_dir() / "single-instance";
  EXPECT_TRUE(std::filesystem::exists(folder / "com.zandrelquove.player.sock"));
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::is_empty(taken));
  expect_second_start_to_focus_the_player();
}

TEST(PlayerSwitches, EndWithZeroWithoutWindowOrSetupAlsoBesideARunningPlayer) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  const std::filesystem::path record = home.watchdog_dir() / "player.json";
  const std::filesystem::path closed = home.watchdog_dir() / "closed.json";
  std::filesystem::create_directories(home.watchdog_dir());
  { std::ofstream(closed) << R"({"closedAt":1})"; }

  auto registration = ChildProcess::start(ZQ_TEST_PLAYER, {"--kiosk", "--register-supervision"});
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->wait_exit(std::chrono::seconds(20)), 0);
  EXPECT_FALSE(std::filesystem::exists(closed)) << "the switch re-arms supervision";
  EXPECT_FALSE(std::filesystem::exists(record)) << "a switch run is not the player";

  auto restore = ChildProcess::start(ZQ_TEST_PLAYER, {"--restore-desktop"});
  ASSERT_TRUE(restore);
  EXPECT_EQ(restore->wait_exit(std::chrono::seconds(20)), 0);
  EXPECT_FALSE(std::filesystem::exists(record));

  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", ticking_page);
  ASSERT_TRUE(server.start());
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";
  const std::string before = read_bytes(record);
  for (const char* name : {"--restore-desktop", "--register-supervision"}) {
    auto during = ChildProcess::start(ZQ_TEST_PLAYER, {name});
    ASSERT_TRUE(during);
    EXPECT_EQ(during->wait_exit(std::chrono::seconds(20)), 0) << name;
  }
  EXPECT_EQ(read_bytes(record), before);
  EXPECT_TRUE(player->running());
  player->kill();
}

TEST(PlayerSecondStart, ATricklingHandOverNeitherHoldsUpThePageNorStays) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  // Every 100 ms a call, reported with how long its answer took.
  server.page("/", page_script_prelude() + R"(<script>
(async () => {
  await report("loaded", {});
  for (;;) {
    const started = performance.now();
    await window.__ZANDRELQUOVE__.invoke("shell_version");
    report("answered", { ms: performance.now() - started });
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
})();
</script>)");
  ASSERT_TRUE(server.start());
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";
  ASSERT_TRUE(reports.wait_for_count("answered", 3, std::chrono::seconds(20)));

  // A local client that sends its hand-over one byte every 400 ms.
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (home.runtime_dir() / "com.zandrelquove.player.sock").string();
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  const std::size_t answered_before = reports.count("answered");
  const auto started = std::chrono::steady_clock::now();
  bool cut_off = false;
  for (int sent = 0; sent < 15 && !cut_off; ++sent) {
    cut_off = ::send(client, "{", 1, MSG_NOSIGNAL) != 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  const auto trickled = std::chrono::steady_clock::now() - started;
  ::close(client);
  const std::size_t answered_during = reports.count("answered") - answered_before;

  EXPECT_TRUE(cut_off) << "the player kept a hand-over that never ended";
  EXPECT_LT(trickled, std::chrono::seconds(4));
  // About one call in 150 ms was answered all along, none of them held up for long (a loop
  // that waited for the client would have held one up for the whole trickle).
  EXPECT_GE(answered_during, 8u);
  ASSERT_TRUE(reports.wait_for_count("answered", answered_before + answered_during + 1,
                                     std::chrono::seconds(10)));
  const std::vector<nlohmann::json> answered = reports.all("answered");
  for (std::size_t i = answered_before; i <= answered_before + answered_during; ++i)
    EXPECT_LT(answered[i]["ms"].get<double>(), 1500.0) << "answer " << i;
  EXPECT_TRUE(player->running());
  player->kill();
}

}  // namespace
}  // namespace zq::test_support
