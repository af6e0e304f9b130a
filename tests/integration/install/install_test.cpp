// The installed layout, from `cmake --install` of this build and from its Debian package: the two
// programs alone in lib/zandrelquove/bin/, the stand-in tools in lib/zandrelquove/wintools/, a
// link to each program in bin/, no program holding the build's or the sources' path; and the
// installed programs, run from there, finding their tools and each other.
//
// The layout under test is a `cmake --install` of this build into a folder of the test, or, when
// ZQ_INSTALLED_PREFIX names one (CI, after installing the package), that prefix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "platform/environment.h"
#include "state/clock.h"
#include "state/liveness.h"
#include "state/player_info.h"
#include "support/eventually.h"
#include "support/temp_home.h"

extern char** environ;

namespace zq::test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::set<std::string> programs = {"zandrelquove_player", "zandrelquove-watchdog"};
const std::set<std::string> tools = {"tasklist", "taskkill", "schtasks", "reg", "powercfg"};

// A program of the test run to its end (or killed at the limit), its output and error in one.
struct Ran {
  std::optional<int> exit_code;  // nothing when it had to be killed
  std::string output;
};

class Started {
 public:
  Started(const fs::path& program, const std::vector<std::string>& arguments,
          const fs::path& output_file) {
    std::vector<std::string> argv_text = {program.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_text)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Started() { end(); }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  pid_t pid() const { return pid_; }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && !exit_code_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        break;
      std::this_thread::sleep_for(20ms);
    }
    return exit_code_;
  }

  void end() {
    if (pid_ <= 0 || exit_code_)
      return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exit_code_ = 128 + SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

Ran run(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder,
        std::chrono::seconds limit = 60s) {
  static int runs = 0;
  const fs::path output = folder / ("run-" + std::to_string(++runs) + ".txt");
  Started started(program, arguments, output);
  Ran result;
  result.exit_code = started.wait_exit(limit);
  started.end();
  result.output = read_bytes(output);
  return result;
}

// The executable a running process was started from; empty once it has gone.
fs::path executable_of(pid_t pid) {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? fs::path() : path;
}

void end_process_of(pid_t pid, const fs::path& executable) {
  if (pid > 0 && executable_of(pid) == executable)
    ::kill(pid, SIGKILL);
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The layout below `prefix`: the programs alone in one folder, the tools in its sibling, a link
// to each program in bin/. With `nothing_else`, the prefix holds nothing more.
void expect_layout(const fs::path& prefix, bool nothing_else) {
  const fs::path folder = prefix / "lib" / "zandrelquove";
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"bin", "wintools"}));
  EXPECT_EQ(names_in(folder / "bin"), programs);
  EXPECT_EQ(names_in(folder / "wintools"), tools);
  for (const std::string& name : programs) {
    const fs::path link = prefix / "bin" / name;
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/zandrelquove/bin") / name);
  }
  for (const auto& [kind, names] : {std::pair{"bin", programs}, std::pair{"wintools", tools}}) {
    for (const std::string& name : names) {
      const fs::path file = folder / kind / name;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
      EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none) << file;
    }
  }
  if (nothing_else) {
    EXPECT_EQ(names_in(prefix), (std::set<std::string>{"bin", "lib"}));
    EXPECT_EQ(names_in(prefix / "bin"), programs);
    EXPECT_EQ(names_in(prefix / "lib"), std::set<std::string>{"zandrelquove"});
  }
}

// No program or tool holds the path of the build (where a tool folder could be looked for) or of
// the sources.
void expect_no_build_paths(const fs::path& prefix) {
  for (const auto& [kind, names] : {std::pair{"bin", programs}, std::pair{"wintools", tools}}) {
    for (const std::string& name : names) {
      const fs::path file = prefix / "lib" / "zandrelquove" / kind / name;
      const std::string bytes = read_bytes(file);
      ASSERT_GT(bytes.size(), 1000u) << file;
      EXPECT_EQ(bytes.find(ZQ_BUILD_DIR), std::string::npos) << file << " names " << ZQ_BUILD_DIR;
      EXPECT_EQ(bytes.find(ZQ_SOURCE_DIR), std::string::npos) << file << " names " << ZQ_SOURCE_DIR;
    }
  }
}

// The shell's quoting for one argument.
std::string quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// This build installed into a folder of its own, once for the whole test program.
class Installed : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::EnvironmentValue given = platform::read_environment("ZQ_INSTALLED_PREFIX");
    if (given.is_text() && !given.text.empty()) {
      prefix_ = given.text;
      from_this_build_ = false;
      return;
    }
    folder_ = fs::temp_directory_path() /
              ("zq-install-test-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder_);
    prefix_ = folder_ / "prefix";
    const std::string command = quoted(ZQ_CMAKE) + " --install " + quoted(ZQ_BUILD_DIR) +
                                " --prefix " + quoted(prefix_.string()) + " --strip > " +
                                quoted((folder_ / "install.txt").string()) + " 2>&1";
    install_code_ = std::system(command.c_str());
  }
  void TearDown() override {
    if (!folder_.empty()) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
  }

  static Installed* instance;
  fs::path prefix_;
  fs::path folder_;
  bool from_this_build_ = true;
  int install_code_ = 0;
};
Installed* Installed::instance = nullptr;

const ::testing::Environment* const installed_environment =
    ::testing::AddGlobalTestEnvironment(Installed::instance = new Installed);

class InstalledLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Installed::instance->install_code_, 0)
        << read_bytes(Installed::instance->folder_ / "install.txt");
    // Through its link in bin/ the program still sees the folder it lies in.
    program_folder_ = prefix() / "lib" / "zandrelquove" / "bin";
    // A program started by the supervisor must not reach a display of the machine.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      saved_.emplace_back(name, platform::read_environment_bytes(name));
      platform::unset_environment(name);
    }
    platform::set_environment("ZANDRELQUOVE_WATCHDOG_CHECK_INTERVAL_SECS", "1");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::set_environment(name, *value);
      } else {
        platform::unset_environment(name);
      }
    }
    platform::unset_environment("ZANDRELQUOVE_WATCHDOG_CHECK_INTERVAL_SECS");
  }

  static const fs::path& prefix() { return Installed::instance->prefix_; }
  fs::path installed(const std::string& name) const { return program_folder_ / name; }
  fs::path installed_tool(const std::string& name) const {
    return program_folder_.parent_path() / "wintools" / name;
  }
  std::string watchdog_log() const { return read_bytes(home_.watchdog_dir() / "watchdog.log"); }
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = 15s) const {
    return eventually([&] { return watchdog_log().find(text) != std::string::npos; }, limit);
  }
  // The players that the supervisor logged as started, ended if they still run.
  void end_spawned_players() const {
    static const std::regex spawned("spawned player pid=([0-9]+) \\((.*)\\)");
    const std::string log = watchdog_log();
    for (std::sregex_iterator match(log.begin(), log.end(), spawned), end; match != end; ++match)
      end_process_of(std::stoi((*match)[1].str()), (*match)[2].str());
  }

  TempHome home_;
  fs::path program_folder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(InstalledLayout, ProgramsAloneInOneFolderToolsBesideItAndLinksInBin) {
  expect_layout(prefix(), Installed::instance->from_this_build_);
}

TEST_F(InstalledLayout, NoInstalledProgramHoldsThePathOfTheBuild) {
  expect_no_build_paths(prefix());
}

// The player started through its link registers the supervisor that lies beside it with the
// installed `schtasks`, whose run starts it; the supervisor then starts the player beside itself.
TEST_F(InstalledLayout, ThePlayerFindsTheSupervisorAndTheSupervisorThePlayer) {
  platform::set_environment("USERNAME", "signage");
  platform::set_environment("USERDOMAIN", "KIOSK");
  const Ran registered =
      run(prefix() / "bin" / "zandrelquove_player", {"--register-supervision"}, home_.root());
  platform::unset_environment("USERNAME");
  platform::unset_environment("USERDOMAIN");
  pid_t supervisor = 0;
  const fs::path watchdog = installed("zandrelquove-watchdog");
  struct EndSupervisor {
    const pid_t& pid;
    const fs::path& program;
    ~EndSupervisor() { end_process_of(pid, program); }
  } end_supervisor{supervisor, watchdog};
  ASSERT_EQ(registered.exit_code, 0) << registered.output;

  const Ran task = run(installed_tool("schtasks"),
                       {"/Query", "/TN", "ZandrelQuovePlayerWatchdog", "/XML"}, home_.root());
  EXPECT_EQ(task.exit_code, 0) << task.output;
  EXPECT_NE(task.output.find("<Command>" + watchdog.string() + "</Command>"), std::string::npos)
      << task.output;

  ASSERT_TRUE(eventually([&] {
    const std::string lock = read_bytes(home_.watchdog_dir() / "watchdog.lock");
    supervisor = lock.empty() ? 0 : std::atoi(lock.c_str());
    return supervisor > 0;
  })) << "the task's run started no supervisor";
  EXPECT_EQ(executable_of(supervisor), watchdog);
  ASSERT_TRUE(wait_for_log("zandrelquove-watchdog started")) << watchdog_log();
  EXPECT_TRUE(wait_for_log(" (" + installed("zandrelquove_player").string() + ")"))
      << watchdog_log();
  end_process_of(supervisor, watchdog);
  end_spawned_players();
}

// A running player that the supervisor did not start is seen only through `tasklist`: the
// installed supervisor leaves it alone while it runs and starts the player once it is gone; a
// copy of the supervisor away from the tools folder cannot see it and starts another at once.
TEST_F(InstalledLayout, TheSupervisorSeesThePlayerOnlyThroughTheInstalledTools) {
  const fs::path adopted_folder = home_.root() / "adopted";
  fs::create_directories(adopted_folder);
  const fs::path adopted = adopted_folder / "zandrelquove_player";
  fs::copy_file("/bin/sleep", adopted);
  auto start_adopted = [&] {
    auto player = std::make_unique<Started>(adopted, std::vector<std::string>{"600"},
                                            home_.root() / "adopted.txt");
    fs::create_directories(home_.watchdog_dir());
    const std::uint32_t pid = static_cast<std::uint32_t>(player->pid());
    write_bytes(
        home_.watchdog_dir() / "player.json",
        state::serialize_player_info(state::player_info_for(adopted, pid, state::now_ms())));
    write_bytes(home_.watchdog_dir() / "liveness.json",
                state::serialize_liveness_record({pid, state::now_ms()}));
    return player;
  };
  auto player = start_adopted();
  {
    Started supervisor(installed("zandrelquove-watchdog"), {}, home_.root() / "supervisor.txt");
    ASSERT_TRUE(wait_for_log("zandrelquove-watchdog started")) << watchdog_log();
    std::this_thread::sleep_for(3s);  // three ticks
    EXPECT_EQ(watchdog_log().find("spawned player"), std::string::npos) << watchdog_log();
    player->end();
    EXPECT_TRUE(wait_for_log("spawned player pid=")) << watchdog_log();
  }
  end_spawned_players();

  // The same supervisor where no tools folder lies beside its folder.
  const fs::path lonely = home_.root() / "lonely" / "bin" / "zandrelquove-watchdog";
  fs::create_directories(lonely.parent_path());
  fs::copy_file(installed("zandrelquove-watchdog"), lonely);
  fs::remove(home_.watchdog_dir() / "watchdog.log");
  player = start_adopted();
  {
    Started supervisor(lonely, {}, home_.root() / "lonely.txt");
    EXPECT_TRUE(wait_for_log("spawned player pid=")) << watchdog_log();
    EXPECT_EQ(executable_of(player->pid()), adopted);  // still running: it could not see it
  }
  end_spawned_players();
}

// The Debian package of this build: the same layout under /usr, its programs free of build
// paths, and the libraries they link named as its dependencies.
TEST_F(InstalledLayout, TheDebianPackageHoldsTheLayoutAndNamesItsDependencies) {
  const fs::path folder = home_.root() / "package";
  fs::create_directories(folder);
  const std::string packed = quoted(ZQ_CPACK) + " -G DEB -B " + quoted(folder.string()) +
                             " --config " +
                             quoted(std::string(ZQ_BUILD_DIR) + "/CPackConfig.cmake") + " > " +
                             quoted((folder / "cpack.txt").string()) + " 2>&1";
  ASSERT_EQ(std::system(packed.c_str()), 0) << read_bytes(folder / "cpack.txt");
  const fs::path package =
      folder / ("zandrelquove-player_" + std::string(ZQ_VERSION) + "_amd64.deb");
  ASSERT_TRUE(fs::is_regular_file(package)) << read_bytes(folder / "cpack.txt");

  const std::string fields = quoted("dpkg-deb") + " -f " + quoted(package.string()) +
                             " Package Version Depends > " +
                             quoted((folder / "fields.txt").string());
  ASSERT_EQ(std::system(fields.c_str()), 0);
  const std::string control = read_bytes(folder / "fields.txt");
  EXPECT_NE(control.find("Package: zandrelquove-player\n"), std::string::npos) << control;
  EXPECT_NE(control.find("Version: " + std::string(ZQ_VERSION) + "\n"), std::string::npos)
      << control;
  for (const char* dependency : {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libsodium23", "libcurl4",
                                 "libstdc++6", "ca-certificates"}) {
    EXPECT_NE(control.find(dependency), std::string::npos) << dependency << " in " << control;
  }

  const fs::path root = folder / "root";
  const std::string extracted =
      "dpkg-deb -x " + quoted(package.string()) + " " + quoted(root.string());
  ASSERT_EQ(std::system(extracted.c_str()), 0);
  EXPECT_EQ(names_in(root), std::set<std::string>{"usr"});
  expect_layout(root / "usr", true);
  expect_no_build_paths(root / "usr");
}

}  // namespace
}  // namespace zq::test_support
