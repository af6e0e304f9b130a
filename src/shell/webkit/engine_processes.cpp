#include "shell/webkit/engine_processes.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

namespace zq::shell::webkit {
namespace {

// The group the watcher ends; set in the watcher before its handlers can run.
volatile sig_atomic_t watched_group = 0;

// A signal for the job this process was started in goes on to the group, as it would have
// reached the engine's processes and this one before they had a group of their own.
void pass_on(int signal_number) {
  const int saved = errno;
  ::kill(-static_cast<pid_t>(watched_group), signal_number);
  errno = saved;
}

// The watcher's whole life, in the child of a fork of a process with threads: only calls that
// are safe there (no allocation, no locks). It waits for the end of `group`'s leader, which holds
// the other end of `lifeline` open for as long as it lives, then ends whatever is left of the
// group: the engine's processes, a renderer that no longer runs among them.
[[noreturn]] void watch(pid_t group, pid_t started_in, int lifeline) {
  // The watcher must not end with the group it ends; it stays with the job it was started in
  // (which gets the terminal's signals) or, where that is the group itself, goes alone.
  if (started_in == group || ::setpgid(0, started_in) != 0)
    (void)::setpgid(0, 0);
  (void)::prctl(PR_SET_NAME, "engine-watcher", 0, 0, 0);
  // Only the lifeline stays: a copy of anything else (the display connection, the engine's
  // sockets, the instance lock) would keep it open after this process is gone.
  if (lifeline > 3)
    (void)::close_range(3, static_cast<unsigned>(lifeline) - 1, 0);
  (void)::close_range(static_cast<unsigned>(lifeline) + 1, ~0u, 0);

  watched_group = group;
  struct sigaction passing {};
  passing.sa_handler = pass_on;
  sigemptyset(&passing.sa_mask);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  for (int signal_number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    (void)::sigaction(signal_number, &passing, nullptr);
    sigaddset(&unblocked, signal_number);
  }
  (void)::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);

  // Nothing is ever written: the read ends with the end of the file when the leader is gone,
  // or with an error that would come again.
  char byte;
  for (;;) {
    const ssize_t got = ::read(lifeline, &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR))
      break;
  }
  ::kill(-group, SIGKILL);
  ::_exit(0);
}

std::optional<std::uint64_t> pid_of_engine_folder(std::string_view name) {
  // "webkit-<pid>-<n>"
  constexpr std::string_view prefix = "webkit-";
  if (!name.starts_with(prefix))
    return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size())
    return std::nullopt;
  std::uint64_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc() || end != name.data() + dash || pid == 0)
    return std::nullopt;
  for (char c : name.substr(dash + 1)) {
    if (c < '0' || c > '9')
      return std::nullopt;
  }
  return pid;
}

bool process_running(std::uint64_t pid) {
  if (pid > static_cast<std::uint64_t>(INT32_MAX))
    return false;
  // A process of another user still runs; only one that is gone answers "no such process".
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

void end_engine_processes_with_this_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    const pid_t self = ::getpid();
    const pid_t started_in = ::getpgrp();
    if (started_in != self && ::setpgid(0, 0) != 0)
      return;
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0)
      return;
    const pid_t watcher = ::fork();
    if (watcher == 0) {
      ::close(lifeline[1]);
      watch(self, started_in, lifeline[0]);
    }
    ::close(lifeline[0]);
    // The writing end stays open, unwritten, for the life of this process; it is closed on
    // exec, so no program started from here holds it.
    if (watcher < 0)
      ::close(lifeline[1]);
  });
}

void remove_folders_of_ended_engines(const std::filesystem::path& folder,
                                     const std::function<bool(std::uint64_t pid)>& running) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error)
    return;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error)
      return;
    const std::filesystem::path& path = entries->path();
    std::optional<std::uint64_t> pid = pid_of_engine_folder(path.filename().native());
    std::error_code type_error;
    const std::filesystem::file_status type = entries->symlink_status(type_error);
    if (!pid || type_error || !std::filesystem::is_directory(type) || running(*pid))
      continue;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

void remove_runtime_folders_of_ended_engines() {
  const char* runtime = g_get_user_runtime_dir();
  if (!runtime || !*runtime)
    return;
  remove_folders_of_ended_engines(std::filesystem::path(runtime) / ".flatpak", process_running);
}

}  // namespace zq::shell::webkit
