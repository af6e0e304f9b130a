/*
 * Linux side of the child-process handle: programs start through posix_spawn and are then tracked
 * by process id, with their end collected through waitpid. `poll` and `wait` keep the collected
 * exit code in `exit_code_`, so later calls return it without touching the id again. `terminate`
 * sends SIGKILL and remembers the caller's code in `terminated_with_`, which replaces the signal
 * status once the end is collected. A move hands the id over and zeroes the source, so only one
 * handle collects a child; `reset`, run by the destructor and move assignment, collects an ended
 * child without waiting.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

extern char** environ;

namespace zq::platform {

std::int32_t exit_code_of_status(int wait_status) {
  if (WIFEXITED(wait_status))
    return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) {
    // For SIGKILL (9) this gives 0xC0000009, which reads as -1073741815.
    return static_cast<std::int32_t>(0xC0000000u |
                                     static_cast<std::uint32_t>(WTERMSIG(wait_status)));
  }
  // A stopped or continued status is neither an exit nor a signal death.
  return -1;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_id_(other.process_id_),
      exit_code_(other.exit_code_),
      terminated_with_(other.terminated_with_) {
  other.process_id_ = 0;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reset();
    process_id_ = other.process_id_;
    exit_code_ = other.exit_code_;
    terminated_with_ = other.terminated_with_;
    other.process_id_ = 0;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  reset();
}

void ChildProcess::reset() {
  // A child that has ended is collected now; one that still runs is collected by whoever
  // inherits it, since nothing here may end it.
  if (process_id_ != 0 && !exit_code_) {
    int status = 0;
    ::waitpid(static_cast<pid_t>(process_id_), &status, WNOHANG);
  }
  process_id_ = 0;
  exit_code_.reset();
  terminated_with_.reset();
}

Result<std::optional<std::int32_t>> ChildProcess::poll() {
  if (exit_code_)
    return std::optional<std::int32_t>(*exit_code_);
  if (process_id_ == 0)
    return Failure{"no process"};
  int status = 0;
  pid_t result;
  // A signal that interrupts waitpid makes it retry rather than fail.
  do {
    result = ::waitpid(static_cast<pid_t>(process_id_), &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result < 0)
    return Failure{error_text(errno)};
  if (result == 0)
    return std::optional<std::int32_t>();
  // A SIGKILL death after `terminate` reports the caller's code: after `terminate(1)`, poll gives
  // 1, not 0xC0000009.
  exit_code_ = terminated_with_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                   ? *terminated_with_
                   : exit_code_of_status(status);
  return std::optional<std::int32_t>(*exit_code_);
}

Status ChildProcess::terminate(std::int32_t exit_code) {
  if (exit_code_)
    return {};
  if (process_id_ == 0)
    return Failure{"no process"};
  // ESRCH means there is no such process any more; it counts as ended, and `terminated_with_`
  // stays unset.
  if (::kill(static_cast<pid_t>(process_id_), SIGKILL) != 0) {
    if (errno == ESRCH)
      return {};
    return Failure{error_text(errno)};
  }
  terminated_with_ = exit_code;
  return {};
}

Result<std::int32_t> ChildProcess::wait() {
  if (exit_code_)
    return *exit_code_;
  if (process_id_ == 0)
    return Failure{"no process"};
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(static_cast<pid_t>(process_id_), &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0)
    return Failure{error_text(errno)};
  exit_code_ = terminated_with_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                   ? *terminated_with_
                   : exit_code_of_status(status);
  return *exit_code_;
}

Result<ChildProcess> start_program(const ProgramStart& start) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (start.handles == StandardHandles::none) {
    for (int descriptor : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null",
                                       descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Libraries open descriptors of their own without close-on-exec (/dev/urandom, sockets); the
  // child is given its standard handles and nothing else, whoever opened the rest.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with default signal handling whatever this process has changed.
  sigset_t default_signals;
  sigfillset(&default_signals);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  // SETSIGDEF over a full set resets every signal to its default action in the child, and the
  // empty mask leaves none blocked.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  if (start.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child's own id its process group id.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::string program = start.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  // The copies give posix_spawn the non-const `char*` it takes, and must outlive the call.
  std::vector<std::string> arguments = start.arguments;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t process_id = 0;
  // posix_spawn returns its error number instead of setting errno.
  int error =
      ::posix_spawn(&process_id, program.c_str(), &actions, &attributes, argv.data(), environ);
  // Both objects are released whether or not the start succeeded.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    return Failure{error_text(error)};
  return ChildProcess(static_cast<std::uint32_t>(process_id));
}

}  // namespace zq::platform
