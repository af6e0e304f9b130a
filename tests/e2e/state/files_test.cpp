// The real player's own files: everything it creates in a fresh home is its user's alone, and the
// state files it finds are read leniently towards unknown members and not at all above their
// size limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "e2e/player/player_fixture.h"
#include "platform/environment.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

namespace fs = std::filesystem;

// A page that calls the commands that make the player write its files, then reports them.
const std::string writing_page = page_script_prelude() + R"(<script>
(async () => {
  await report("loaded", {});
  await run("device", "set_device_id", { id: "0f8e2c1a-9b3d-4e5f-a6b7-c8d9e0f1a2b3" });
  await run("channel", "set_channel", { apiUrl: "https://dash.example/api", token: "t0ken" });
  await run("alive", "report_alive");
  await run("liveness", "report_liveness", { itemId: "item", plays: 1 });
  await run("update_state", "get_update_state");
  await run("health", "health");
  await report("done", {});
})();
</script>)";

struct Entry {
  fs::path path;
  fs::file_type type;
  unsigned mode;
};

std::vector<Entry> entries_below(const fs::path& folder) {
  std::vector<Entry> entries;
  auto add = [&](const fs::path& path) {
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) == 0) {
      entries.push_back(Entry{path, fs::symlink_status(path).type(),
                              static_cast<unsigned>(facts.st_mode & 07777)});
    }
  };
  add(folder);
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(folder, error);
       !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    add(entry->path());
  }
  return entries;
}

// The player in this home: started, its page run to "done", ended.
class PlayerRun {
 public:
  PlayerRun() {
    allow_engine_without_sandbox_if_needed();
    server_.page("/", writing_page);
    started_ = server_.start();
  }

  bool run() {
    if (!started_)
      return false;
    auto player = start_player_until(reports_, ZQ_TEST_PLAYER, "loaded");
    if (!player)
      return false;
    const bool done = reports_.wait_for("done").has_value();
    player->kill();
    return done;
  }

  Reports& reports() { return reports_; }

 private:
  Reports reports_;
  PageServer server_{reports_, "127.0.0.1", ZQ_PLAYER_PORT};
  bool started_ = false;
};

TEST(PlayerFiles, EverythingThePlayerCreatesIsItsUsersAlone) {
  TempHome home;
  // Whatever the umask lets through, the player's own modes hold; without a runtime folder of
  // the session, the player keeps its single-instance claim in its data directory.
  const mode_t saved_umask = ::umask(022);
  platform::unset_environment("XDG_RUNTIME_DIR");
  PlayerRun player;
  const bool ran = player.run();
  ::umask(saved_umask);
  ASSERT_TRUE(ran) << "the player page never finished";
  EXPECT_EQ(player.reports().first("channel")["ok"], true);
  EXPECT_EQ(player.reports().first("device")["ok"], true);

  // Everything below these folders was made by the player or its tools; below its own 0700
  // folder the web engine keeps what it makes with modes of its own choice.
  const fs::path runtime = home.data_dir() / "single-instance";
  const fs::path web_data = home.data_home() / "com.zandrelquove.player" / "WebKitGTK";
  const fs::path folders[] = {home.data_dir(), web_data.parent_path(), home.standin_state_dir()};
  std::set<fs::path> files;
  for (const fs::path& folder : folders) {
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const Entry& entry : entries_below(folder)) {
      if (entry.path.parent_path().string().starts_with(web_data.string()))
        continue;
      if (entry.type == fs::file_type::directory) {
        EXPECT_EQ(entry.mode, 0700u) << entry.path;
      } else if (entry.type == fs::file_type::regular) {
        files.insert(entry.path);
        EXPECT_EQ(entry.mode & 077, 0u) << entry.path << " mode " << std::oct << entry.mode;
      } else {
        // The single-instance socket: in the private runtime folder.
        EXPECT_EQ(entry.type, fs::file_type::socket) << entry.path;
        EXPECT_EQ(entry.path.parent_path(), runtime);
      }
    }
  }
  // Our own files are exactly 0600; the engine's may be its own choice inside its 0700 folder.
  const fs::path own_files[] = {
      home.data_dir() / "channel.json",        home.data_dir() / "device.json",
      home.watchdog_dir() / "player.json",     home.watchdog_dir() / "kiosk.log",
      home.watchdog_dir() / "liveness.json",   home.standin_state_dir() / "data-protection.key",
      runtime / "com.zandrelquove.player.lock"};
  for (const fs::path& file : own_files) {
    EXPECT_TRUE(files.count(file)) << file << " was not written";
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
  EXPECT_FALSE(fs::is_empty(web_data));
}

TEST(PlayerFiles, StateFilesAreReadLenientlyTowardsUnknownMembersAndNotAtAllAboveTheLimit) {
  TempHome home;
  // A state whose pending version is not the running one, with unknown members that repeat and
  // hold what the reader cannot parse into memory: the start judges it and writes it back.
  write_bytes(home.updates_dir() / "state.json",
              R"({"lastGoodVersion":"0.1.9","note":1e400,"pendingVersion":"0.3.0",)"
              R"("note":{"k":1,"k":2},"poisonedVersions":["0.1.8"],"x":[[[[[]]]]]})");
  // A crash record padded beyond 1 MiB: no last crash.
  std::string crash = R"({"what":"player hung - ended and started again","at":42})";
  crash.resize((1 << 20) + 1, ' ');
  write_bytes(home.watchdog_dir() / "last-crash.json", crash);
  write_bytes(home.watchdog_dir() / "recoveries.txt", "7");

  PlayerRun player;
  ASSERT_TRUE(player.run()) << "the player page never finished";
  nlohmann::json update_state = player.reports().first("update_state");
  EXPECT_EQ(update_state["value"]["pendingVersion"], nullptr) << update_state;
  EXPECT_EQ(update_state["value"]["lastResult"], "error") << update_state;
  EXPECT_EQ(read_bytes(home.updates_dir() / "state.json"),
            "{\n"
            "  \"lastGoodVersion\": \"0.1.9\",\n"
            "  \"lastGoodInstaller\": null,\n"
            "  \"lastGoodSha256\": null,\n"
            "  \"pendingVersion\": null,\n"
            "  \"lastResult\": \"error\",\n"
            "  \"rolledBack\": null,\n"
            "  \"postUpdateAttempts\": 0,\n"
            "  \"poisonedVersions\": [\n"
            "    \"0.1.8\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(player.reports().first("health")["value"], nlohmann::json({{"recoveries", 7}}));
}

}  // namespace
}  // namespace zq::test_support
