// What the player e2e tests share: loopback page servers that collect what the test page saw
// (posted to /report), the player program as a real child process, and the engine-sandbox probe.
// Used from the test's main thread; the servers answer on their own threads.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/temp_home.h"

extern char** environ;

namespace zq::test_support {

// The reports posted by the pages, by name, in arrival order for each name.
class Reports {
 public:
  void add(const std::string& body) {
    nlohmann::json report = nlohmann::json::parse(body, nullptr, false);
    if (!report.is_object() || !report.contains("name") || !report["name"].is_string())
      return;
    std::lock_guard lock(mutex_);
    by_name_[report["name"].get<std::string>()].push_back(report);
    changed_.notify_all();
  }

  // The first report of that name, waiting for it up to the limit.
  std::optional<nlohmann::json> wait_for(const std::string& name,
                                         std::chrono::seconds limit = std::chrono::seconds(40)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return by_name_.count(name) != 0; })) {
      return std::nullopt;
    }
    return by_name_[name].front();
  }

  // The same, or an object naming the report when none came in time, so that the comparisons
  // that follow fail rather than read nothing.
  nlohmann::json first(const std::string& name) {
    return wait_for(name).value_or(nlohmann::json{{"missing report", name}});
  }

  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto found = by_name_.find(name);
    return found == by_name_.end() ? 0 : found->second.size();
  }

  // Every report of that name so far, in arrival order.
  std::vector<nlohmann::json> all(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto found = by_name_.find(name);
    return found == by_name_.end() ? std::vector<nlohmann::json>{} : found->second;
  }

  // Every name reported so far, for a failure's message.
  std::string names() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& [name, seen] : by_name_)
      all += (all.empty() ? "" : ", ") + name;
    return all;
  }

  bool wait_for_count(const std::string& name, std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      auto found = by_name_.find(name);
      return found != by_name_.end() && found->second.size() >= count;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<nlohmann::json>> by_name_;
};

// The handler of /report: what a page posts there joins the reports.
// How often `part` stands in `text` (a log line that must come once, say).
inline std::size_t times_found(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

inline std::function<void(const httplib::Request&, httplib::Response&)> report_sink(
    Reports& reports) {
  return [&reports](const httplib::Request& request, httplib::Response& response) {
    reports.add(request.body);
    response.set_header("Access-Control-Allow-Origin", "*");
    response.set_content("{}", "application/json");
  };
}

// One loopback HTTP server with fixed pages and the /report sink.
class PageServer {
 public:
  PageServer(Reports& reports, std::string host, int port) : host_(std::move(host)), port_(port) {
    server_.Post("/report", report_sink(reports));
  }
  ~PageServer() {
    server_.stop();
    if (thread_.joinable())
      thread_.join();
  }

  void page(const std::string& path, std::string html) {
    server_.Get(path, [html](const httplib::Request&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content(html, "text/html");
    });
  }

  // Each request of the path gets what `text` says at that moment, as plain text.
  void answer(const std::string& path, std::function<std::string()> text) {
    server_.Get(path, [text](const httplib::Request&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content(text(), "text/plain");
    });
  }

  // A page made when it is asked for.
  void page_from(const std::string& path, std::function<std::string()> html) {
    server_.Get(path, [html](const httplib::Request&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_header("Access-Control-Allow-Origin", "*");
      response.set_content(html(), "text/html");
    });
  }

  // Every request of the path is sent on to `location`.
  void redirect(const std::string& path, std::string location) {
    server_.Get(path, [location](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(location);
    });
  }

  // Every request of the path is asked for a password (HTTP basic authentication).
  void ask_for_password(const std::string& path) {
    server_.Get(path, [](const httplib::Request&, httplib::Response& response) {
      response.status = 401;
      response.set_header("WWW-Authenticate", "Basic realm=\"signage\"");
      response.set_content("a password is needed", "text/plain");
    });
  }

  // The n-th request of the path gets the n-th page; the last one answers every later request.
  void pages_in_turn(const std::string& path, std::vector<std::string> pages) {
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    server_.Get(path, [pages, served](const httplib::Request&, httplib::Response& response) {
      std::size_t index = std::min(served->fetch_add(1), pages.size() - 1);
      response.set_header("Cache-Control", "no-store");
      response.set_content(pages[index], "text/html");
    });
  }

  bool start() {
    if (!server_.bind_to_port(host_.c_str(), port_))
      return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
  }

  std::string origin() const { return "http://" + host_ + ":" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::string host_;
  int port_;
  std::thread thread_;
};

// The script every test page starts with: `run(name, command, args)` calls the shell and posts
// what the page saw to `reportTo` (its own server unless the page says otherwise).
inline std::string page_script_prelude(const std::string& report_to = "/report") {
  return R"(<script>
const reportTo = ")" +
         report_to + R"(";
function report(name, outcome) {
  outcome.name = name;
  return fetch(reportTo, { method: "POST", mode: "no-cors", body: JSON.stringify(outcome) })
      .catch(() => {});
}
async function run(name, command, args) {
  try {
    const value = await window.__ZANDRELQUOVE__.invoke(command, args);
    await report(name, { ok: true, value: value === undefined ? null : value });
  } catch (error) {
    await report(name, { ok: false, error: String(error) });
  }
}
</script>)";
}

// A page that only tells that it has loaded, for tests about the player around its page.
inline std::string page_reporting_its_load() {
  return page_script_prelude() + R"(<script>report("loaded", {});</script>)";
}

// A child process of the test, ended by its pid when the object goes.
class ChildProcess {
 public:
  static std::unique_ptr<ChildProcess> start(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             const std::string& working_directory = {},
                                             const std::string& error_output = {}) {
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_text)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!working_directory.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    }
    if (!error_output.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, error_output.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = 0;
    int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
      return nullptr;
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
  }

  ~ChildProcess() { kill(); }

  pid_t pid() const { return pid_; }

  // The exit code once the child ended by itself within the limit; -signal when killed by one.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exit_status_) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_status_;
  }

  bool running() { return !wait_exit(std::chrono::milliseconds(0)).has_value(); }

  void kill() {
    if (exit_status_)
      return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exit_status_ = -SIGKILL;
  }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<int> exit_status_;
};

// The process id in a `player.json` record; nothing without one.
inline std::optional<pid_t> recorded_pid(const std::filesystem::path& record) {
  std::smatch match;
  std::string text = read_bytes(record);
  static const std::regex pid("\"pid\": ([0-9]+)");
  if (!std::regex_search(text, match, pid))
    return std::nullopt;
  return static_cast<pid_t>(std::stol(match[1].str()));
}

// A restarted player is not a child of the test: whatever happens, it is ended by the pid that
// it recorded.
struct EndRecordedPlayer {
  std::filesystem::path record;
  pid_t first = 0;
  ~EndRecordedPlayer() {
    if (auto pid = recorded_pid(record); pid && *pid != first)
      ::kill(*pid, SIGKILL);
  }
};

// Starts the player program and waits for its page's first report; nothing when either fails
// (the child, if started, is ended).
inline std::unique_ptr<ChildProcess> start_player_until(Reports& reports,
                                                        const std::string& program,
                                                        const std::string& first_report) {
  auto player = ChildProcess::start(program, {});
  if (!player || !reports.wait_for(first_report))
    return nullptr;
  return player;
}

// The installed layout: a copy of the program in `folder` under `name`, startable by its owner.
inline std::filesystem::path install_program(const std::filesystem::path& program,
                                             const std::filesystem::path& folder,
                                             const std::string& name) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path installed = folder / name;
  std::filesystem::copy_file(program, installed, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(installed, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  return installed;
}

// The process id that the supervisor's lock file names; nothing without one.
inline std::optional<pid_t> lock_pid(const std::filesystem::path& lock) {
  std::smatch match;
  const std::string text = read_bytes(lock);
  static const std::regex pid("^\\s*([0-9]+)\\s*$");
  if (!std::regex_match(text, match, pid))
    return std::nullopt;
  return static_cast<pid_t>(std::stol(match[1].str()));
}

// The supervisor is no child of the test: it is ended by the pid of its lock, before the
// player, so that it never starts the player again.
struct EndSupervisor {
  std::filesystem::path lock;
  ~EndSupervisor() {
    if (auto pid = lock_pid(lock))
      ::kill(*pid, SIGKILL);
  }
};

// The engine sandboxes its web processes with bubblewrap; where that cannot start (a container
// without user namespaces), the test environment, never the program, turns it off.
inline void allow_engine_without_sandbox_if_needed() {
  static bool probed = false;
  if (probed)
    return;
  probed = true;
  auto probe = ChildProcess::start("/usr/bin/bwrap", {"--ro-bind", "/", "/", "--dev", "/dev",
                                                      "--proc", "/proc", "--unshare-all", "true"});
  std::optional<int> code = probe ? probe->wait_exit(std::chrono::seconds(10)) : std::nullopt;
  if (code != 0)
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
}

}  // namespace zq::test_support
