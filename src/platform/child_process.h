// Processes that this process starts: a handle to poll, end and wait for, and the start of a
// program that runs on by itself with this process's standard handles. The supervisor owns its
// player through one; the tool runner and the stand-in task scheduler use the same start.
// A handle belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zq::platform {

// A child process of this process, until its end has been collected. Exit codes are signed
// 32-bit values as Windows reports them; see `exit_code_of_status` for a death by signal.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(std::uint32_t process_id) : process_id_(process_id) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Dropping a handle never ends the process; an ended one is collected so it leaves no trace.
  ~ChildProcess();

  std::uint32_t process_id() const { return process_id_; }

  // Nothing while it runs, its exit code once it has ended. Never waits.
  Result<std::optional<std::int32_t>> poll();
  // Ends the process at once; a process that has already ended counts as ended. Linux cannot
  // give a killed process an exit code, so the handle remembers `exit_code` and reports it for
  // the end it caused, as TerminateProcess would.
  Status terminate(std::int32_t exit_code);
  // Waits without a time limit for the end and gives its exit code.
  Result<std::int32_t> wait();

 private:
  void reset();

  std::uint32_t process_id_ = 0;
  std::optional<std::int32_t> exit_code_;
  std::optional<std::int32_t> terminated_with_;
};

// How the child's standard handles are set up.
enum class StandardHandles {
  inherited,  // the caller's own standard input, output and error
  none,       // all three on the null device, as for a program that Task Scheduler starts
};

struct ProgramStart {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after the program's own name
  StandardHandles handles = StandardHandles::inherited;
  // In a process group of its own, so that signals meant for the caller's job leave it alone.
  bool own_process_group = false;
};

// Starts the program and does not wait for it. The environment and the working directory are
// the caller's; of this process's descriptors it gets its three standard handles and nothing
// else. The failure text is the operating system's description of the error.
Result<ChildProcess> start_program(const ProgramStart& start);

// The Windows-style exit code of a wait status: the exit status for a normal end; for a death
// by signal N the value 0xC0000000 + N read as a signed 32-bit number, so that it is negative
// and prints as a crash status does on Windows (SIGKILL gives 0xc0000009, SIGSEGV 0xc000000b).
std::int32_t exit_code_of_status(int wait_status);

}  // namespace zq::platform
