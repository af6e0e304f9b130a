/*
 * Runs helper programs from the wintools folder next to the executable's folder, either waiting
 * for the exit code or capturing both output streams. A captured run spawns the program with its
 * standard output and error on two pipes and closes the parent's write ends. It then reads both
 * pipes to end of file and only after that waits for the exit status.
 */
#include "platform/tools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_files.h"

extern char** environ;

namespace zq::platform {
namespace {

// A tool name is a bare file name: anything that could reach outside the tools folder is no
// tool at all.
bool is_plain_tool_name(std::string_view name) {
  // Rejecting '/', "." and ".." keeps the joined path inside wintools, so "../bin/sh" is no tool.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

class Pipe {
 public:
  Pipe() {
    // O_CLOEXEC keeps the ends out of programs started elsewhere; the child's dup2 onto 1 and 2
    // makes copies without that flag.
    if (::pipe2(ends_, O_CLOEXEC) != 0)
      ends_[0] = ends_[1] = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // A failed pipe2 sets both ends to -1, so testing the read end covers both.
  bool ok() const { return ends_[0] >= 0; }
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void close_read() {
    if (ends_[0] >= 0)
      ::close(ends_[0]);
    ends_[0] = -1;
  }
  void close_write() {
    if (ends_[1] >= 0)
      ::close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

// Reads both pipes to their end at once, so that a tool filling one of them never blocks.
void drain(Pipe& output, Pipe& error, std::string& output_text, std::string& error_text_out) {
  struct Stream {
    Pipe* pipe;
    std::string* text;
  } streams[2] = {{&output, &output_text}, {&error, &error_text_out}};
  char buffer[16384];
  for (;;) {
    pollfd descriptors[2];
    nfds_t count = 0;
    Stream* open_streams[2];
    for (Stream& stream : streams) {
      if (stream.pipe->read_end() >= 0) {
        descriptors[count] = {stream.pipe->read_end(), POLLIN, 0};
        open_streams[count++] = &stream;
      }
    }
    if (count == 0)
      return;
    if (::poll(descriptors, count, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (descriptors[i].revents == 0)
        continue;
      // A hang-up also sets revents, and the read then returns 0.
      ssize_t read = ::read(descriptors[i].fd, buffer, sizeof buffer);
      if (read > 0) {
        open_streams[i]->text->append(buffer, static_cast<std::size_t>(read));
      } else if (read == 0 || errno != EINTR) {
        open_streams[i]->pipe->close_read();
      }
    }
  }
}

}  // namespace

std::optional<std::filesystem::path> find_tool(std::string_view name) {
  if (!is_plain_tool_name(name))
    return std::nullopt;
  // Only the folder that was installed with the program: a folder named by a path compiled in
  // may be missing on the machine, or be another user's to fill.
  Result<std::filesystem::path> executable = current_executable_path();
  if (!executable.ok())
    return std::nullopt;
  // For /opt/app/bin/player and "reg" this is /opt/app/wintools/reg; the path is normalised only
  // after the execute check passes.
  std::filesystem::path tool = executable.value().parent_path() / ".." / "wintools" / name;
  if (!is_executable_program(tool))
    return std::nullopt;
  return tool.lexically_normal();
}

Result<std::int32_t> run_tool(std::string_view name, const std::vector<std::string>& arguments) {
  std::optional<std::filesystem::path> tool = find_tool(name);
  if (!tool)
    return Failure{"the tool " + std::string(name) + " is not installed"};
  Result<ChildProcess> child = start_program({*tool, arguments});
  if (!child.ok())
    return Failure{child.error()};
  // The tool's exit code is the result even when non-zero; only failing to find, start or wait for
  // it is a Failure.
  return child.value().wait();
}

Result<ToolOutput> run_tool_captured(std::string_view name,
                                     const std::vector<std::string>& arguments) {
  std::optional<std::filesystem::path> tool = find_tool(name);
  if (!tool)
    return Failure{"the tool " + std::string(name) + " is not installed"};
  return run_program_captured(*tool, arguments);
}

Result<ToolOutput> run_program_captured(const std::filesystem::path& program_path,
                                        const std::vector<std::string>& arguments) {
  Pipe output, error;
  if (!output.ok() || !error.ok())
    return Failure{error_text(errno)};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output.write_end(), 1);
  posix_spawn_file_actions_adddup2(&actions, error.write_end(), 2);
  // Its standard handles and nothing else, as for every program started (see start_program).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string program = program_path.string();
  std::vector<std::string> argument_copies = arguments;
  // argv[0] is the full program path, and the copies give posix_spawn the writable char pointers
  // it takes.
  std::vector<char*> argv{program.data()};
  for (std::string& argument : argument_copies)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t process_id = 0;
  int spawn_error =
      ::posix_spawn(&process_id, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0)
    return Failure{error_text(spawn_error)};
  // The parent's write ends must be closed here, or the pipes would not reach end of file and
  // drain would wait forever.
  output.close_write();
  error.close_write();

  // Waiting only after draining matters: a child blocked writing to a full pipe would otherwise
  // never exit.
  ChildProcess child(static_cast<std::uint32_t>(process_id));
  ToolOutput result;
  drain(output, error, result.standard_output, result.standard_error);
  Result<std::int32_t> code = child.wait();
  if (!code.ok())
    return Failure{code.error()};
  result.exit_code = code.value();
  return result;
}

}  // namespace zq::platform
