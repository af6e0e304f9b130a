// What the page-watch end-to-end tests drive and watch: a loopback player service that records
// what it is asked, the player program as a child process with its web engine's processes, and
// the screen of the X server the tests run under. Used from the test's own thread.
#pragma once

#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "state/clock.h"
#include "state/liveness.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "x_screen.h"

extern char** environ;

namespace zq::test_support {

using SteadyClock = std::chrono::steady_clock;

inline std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// --- the player service ---------------------------------------------------------------------

struct SeenRequest {
  std::string path;
  std::string fetch_mode;  // Sec-Fetch-Mode, or guessed from Accept when the engine sends none
  SteadyClock::time_point at;
  std::uint64_t at_ms;  // the same moment on the clock of the log's stamps
};

struct TestPage {
  // Reloads itself as soon as the service stops answering, which is how a real player page
  // notices an outage at its next load.
  bool reload_when_unreachable = false;
  // Beats from a second after its load has finished instead of at once, so that its finished
  // load, not its first heartbeat, ends an outage.
  bool beats_after_load = false;
};

// The player page: a plain blue screen that beats every second and reports when it has loaded.
inline std::string test_player_page(const TestPage& options) {
  std::string page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>test player</title>
<style>html, body { margin: 0; height: 100%; background: #2050a0; }</style></head>
<body><script>
const shell = window.__ZANDRELQUOVE__;
function report(path) { fetch(path, { cache: "no-store" }).catch(function () {}); }
function beat() {
  shell.invoke("report_liveness", { itemId: "clip", plays: 1, multiItem: false, itemMs: 10000 })
    .then(function () { report("/beat"); },
          function (error) { report("/refused?" + encodeURIComponent(String(error))); });
}
window.addEventListener("load", function () { report("/loaded"); });
)html";
  if (options.beats_after_load) {
    page += R"html(window.addEventListener("load", function () {
  setTimeout(function () { beat(); setInterval(beat, 1000); }, 1000);
});
)html";
  } else {
    page += "beat();\nsetInterval(beat, 1000);\n";
  }
  if (options.reload_when_unreachable) {
    page += R"html(setInterval(function () {
  fetch("/ping", { cache: "no-store" }).catch(function () { location.reload(); });
}, 500);
)html";
  }
  page += "</script></body></html>\n";
  return page;
}

// What a test service was asked, recorded from its serving threads and read by the test.
class RequestLog {
 public:
  // The fetch mode is the engine's Sec-Fetch-Mode header, or guessed from its Accept header;
  // gives the mode recorded.
  std::string record(const std::string& path, const std::string& fetch_mode,
                     const std::string& accept) {
    std::string mode = fetch_mode;
    if (mode.empty())
      mode = accept.find("text/html") != std::string::npos ? "navigate" : "no-cors";
    std::lock_guard lock(mutex_);
    seen_.push_back({path, mode, SteadyClock::now(), state::now_ms()});
    return mode;
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(const std::string& path) {
    std::size_t n = 0;
    for (const SeenRequest& request : seen())
      if (request.path == path)
        ++n;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

class PlayerService {
 public:
  PlayerService(int port, const TestPage& page) : port_(port), page_(test_player_page(page)) {}
  ~PlayerService() { stop(); }

  void start() {
    stop();
    server_ = std::make_unique<httplib::Server>();
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      (void)requests_.record(request.path, request.get_header_value("Sec-Fetch-Mode"),
                             request.get_header_value("Accept"));
      int status = 200;
      {
        std::lock_guard lock(mutex_);
        status = page_status_;
      }
      response.set_header("Cache-Control", "no-store");
      if (request.path == "/") {
        response.status = status;
        if (status == 200) {
          response.set_content(page_, "text/html; charset=utf-8");
        } else {
          response.set_content("<!doctype html><title>unavailable</title>unavailable",
                               "text/html; charset=utf-8");
        }
      } else {
        response.set_content("ok", "text/plain");
      }
    });
    if (!server_->bind_to_port("127.0.0.1", port_))
      std::abort();
    thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  }
  void stop() {
    if (!server_)
      return;
    server_->stop();
    thread_.join();
    server_.reset();
  }
  void set_page_status(int status) {
    std::lock_guard lock(mutex_);
    page_status_ = status;
  }
  std::vector<SeenRequest> seen() { return requests_.seen(); }
  std::size_t count(const std::string& path) { return requests_.count(path); }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  const int port_;
  const std::string page_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  RequestLog requests_;
  std::mutex mutex_;
  int page_status_ = 200;
};

// --- the player and its web engine ------------------------------------------------------------

struct ProcessEntry {
  pid_t pid;
  pid_t parent;
};

inline std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> table;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::optional<std::string> stat = read_text(entry.path() / "stat");
    if (!stat)
      continue;
    // "pid (name) state parent ...": the name may hold anything, so read after its last ')'.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(stat->substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    table.push_back({static_cast<pid_t>(std::stol(name)), parent});
  }
  return table;
}

// Every process below `root` (its web engine's processes, for a player).
inline std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<ProcessEntry> table = process_table();
  std::vector<pid_t> found = {root};
  for (std::size_t at = 0; at < found.size(); ++at) {
    for (const ProcessEntry& entry : table)
      if (entry.parent == found[at])
        found.push_back(entry.pid);
  }
  found.erase(found.begin());
  return found;
}

// The engine's web (renderer) process below `root`: the descendant running the engine's
// web-process program. Other players' engines are never looked at.
inline std::optional<pid_t> web_process_below(pid_t root) {
  for (pid_t pid : descendants_of(root)) {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && exe.filename() == "WebKitWebProcess")
      return pid;
  }
  return std::nullopt;
}

// Gone, or ended and only waiting to be collected by whoever inherited it.
inline bool process_ended(pid_t pid) {
  std::optional<std::string> stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat ? stat->rfind(')') : std::string::npos;
  if (close == std::string::npos || close + 2 >= stat->size())
    return true;
  const char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

// Whether every one of them has ended.
inline bool all_ended(const std::vector<pid_t>& pids) {
  return std::all_of(pids.begin(), pids.end(), process_ended);
}

class PlayerProcess {
 public:
  // The player ends with the test program, even when the test is killed for its time-out, so that
  // it never talks to the service of a later test on the same port.
  explicit PlayerProcess(const std::filesystem::path& program) {
    const std::string path = program.string();
    char* arguments[] = {const_cast<char*>(path.c_str()), nullptr};
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
      std::abort();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent)
        _exit(127);
      execve(path.c_str(), arguments, environ);
      _exit(127);
    }
  }
  ~PlayerProcess() { stop(); }
  PlayerProcess(const PlayerProcess&) = delete;
  PlayerProcess& operator=(const PlayerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Every process below the player, its web engine's processes among them.
  std::vector<pid_t> descendants() const { return descendants_of(pid_); }
  // The engine's web (renderer) process of this player.
  std::optional<pid_t> web_process() const { return web_process_below(pid_); }
  bool running() {
    if (exited_)
      return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exit_status_ = status;
      return false;
    }
    return true;
  }
  void stop() {
    if (!running())
      return;
    std::vector<pid_t> below = descendants();
    kill(pid_, SIGTERM);
    if (!eventually([&] { return !running(); }, std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &exit_status_, 0);
      exited_ = true;
    }
    for (pid_t pid : below)
      kill(pid, SIGKILL);
  }

 private:
  pid_t pid_ = 0;
  bool exited_ = false;
  int exit_status_ = 0;
};

// --- the screen ---------------------------------------------------------------------------------

enum class Shown { player_page, offline_network, offline_service, something_else };

inline const char* name_of(Shown shown) {
  switch (shown) {
    case Shown::player_page:
      return "the player page";
    case Shown::offline_network:
      return "the offline page (network)";
    case Shown::offline_service:
      return "the offline page (service)";
    default:
      return "something else";
  }
}

// Tells the test page (all blue) from the offline page (dark, orange status line) and the two
// offline variants apart by their footers: the network advice is about a third longer than the
// service one. The yardstick is the status line, one line in both variants, never wrapped (the
// heading wraps where the fonts decide). Both lines are centred, so each is measured from the
// middle of the screen to its right end: the status line's pulsing dot sits at its left end.
inline std::optional<int> footer_to_status_percent(const Screen& screen) {
  const Rgb orange{255, 93, 52};
  auto right_end = [&](int from_row, int to_row, const auto& counts) {
    int right = -1;
    for (int y = from_row; y < to_row; ++y) {
      for (int x = screen.width / 2; x < screen.width; ++x) {
        if (counts(screen.at(x, y)))
          right = std::max(right, x);
      }
    }
    return right - screen.width / 2;
  };
  const int status = right_end(screen.height * 30 / 100, screen.height * 70 / 100,
                               [&](const Rgb& pixel) { return pixel == orange; });
  const int footer = right_end(screen.height * 88 / 100, screen.height, [](const Rgb& pixel) {
    return std::abs(pixel.red - pixel.green) < 12 && std::abs(pixel.green - pixel.blue) < 12 &&
           pixel.green > 60;
  });
  if (status <= 0 || footer <= 0)
    return std::nullopt;
  return footer * 100 / status;
}

inline Shown what_is_shown(const Screen& screen) {
  std::map<std::tuple<int, int, int>, int> colours;
  int orange = 0;
  for (int y = 0; y < screen.height; y += 4) {
    for (int x = 0; x < screen.width; x += 4) {
      const Rgb& pixel = screen.at(x, y);
      ++colours[{pixel.red, pixel.green, pixel.blue}];
      if (pixel == Rgb{255, 93, 52})
        ++orange;
    }
  }
  auto most = std::max_element(colours.begin(), colours.end(),
                               [](auto& a, auto& b) { return a.second < b.second; });
  if (most->first == std::make_tuple(32, 80, 160))
    return Shown::player_page;
  if (most->first != std::make_tuple(20, 20, 20) || orange == 0)
    return Shown::something_else;
  std::optional<int> percent = footer_to_status_percent(screen);
  if (!percent)
    return Shown::something_else;
  // Measured under Xvfb at 1280x720: 115 for the service footer, 149 for the network one.
  return *percent > 131 ? Shown::offline_network : Shown::offline_service;
}

// --- one player against one service -------------------------------------------------------------

// A player started in a fresh home against its own loopback service; both end with the test.
class PlayerAgainstService {
 public:
  explicit PlayerAgainstService(bool reload_when_unreachable)
      : PlayerAgainstService(TestPage{.reload_when_unreachable = reload_when_unreachable}) {}
  explicit PlayerAgainstService(const TestPage& page)
      : service(std::stoi(std::getenv("ZQ_E2E_PORT")), page) {}

  void start_player() { player = std::make_unique<PlayerProcess>(std::getenv("ZQ_E2E_PLAYER")); }
  // The service, then the player; true once the player page has loaded.
  bool start_until_loaded() {
    service.start();
    start_player();
    return eventually([&] { return service.count("/loaded") >= 1; }, std::chrono::seconds(60));
  }

  std::filesystem::path watchdog_dir() const { return home.watchdog_dir(); }
  std::string kiosk_log() const { return read_text(watchdog_dir() / "kiosk.log").value_or(""); }
  // The liveness record as soon as there is one; nothing when none comes within the usual wait.
  std::optional<state::LivenessRecord> liveness_record() const {
    std::optional<state::LivenessRecord> liveness;
    eventually([&] {
      liveness = state::read_liveness_record(watchdog_dir() / "liveness.json");
      return liveness.has_value();
    });
    return liveness;
  }
  std::string recoveries() const {
    return read_text(watchdog_dir() / "recoveries.txt").value_or("");
  }
  bool logged(const std::string& message) const { return logged_count(message) > 0; }
  std::size_t logged_count(const std::string& message) const { return stamps_of(message).size(); }
  // The stamps of the log lines that hold exactly this message, oldest first.
  std::vector<std::uint64_t> stamps_of(const std::string& message) const {
    std::vector<std::uint64_t> stamps;
    std::istringstream lines(kiosk_log());
    for (std::string line; std::getline(lines, line);) {
      const std::size_t blank = line.find(' ');
      if (blank == 0 || blank == std::string::npos ||
          line.find_first_not_of("0123456789") != blank ||
          line.compare(blank + 1, std::string::npos, message) != 0) {
        continue;
      }
      stamps.push_back(std::stoull(line.substr(0, blank)));
    }
    return stamps;
  }
  std::optional<Shown> shown() const {
    std::optional<Screen> screen = read_screen();
    if (!screen)
      return std::nullopt;
    return what_is_shown(*screen);
  }
  bool shows(Shown expected) const { return shown() == expected; }
  // For a failed look at the screen: what it showed, and a copy of it to look at afterwards.
  std::string screen_evidence(const std::string& copy_name) const {
    std::optional<Screen> screen = read_screen();
    if (!screen)
      return "the screen could not be read";
    std::string text = name_of(what_is_shown(*screen));
    if (const char* folder = std::getenv("ZQ_E2E_EVIDENCE_DIR")) {
      const std::filesystem::path copy = std::filesystem::path(folder) / (copy_name + ".ppm");
      std::optional<std::string> failed = write_ppm(*screen, copy);
      text += failed ? " (" + *failed + ")" : " (the screen is kept in " + copy.string() + ")";
    }
    return text;
  }

  TempHome home;
  PlayerService service;
  std::unique_ptr<PlayerProcess> player;
};

}  // namespace zq::test_support
