#include "shell/process_control.h"

#include <spawn.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/process.h"

extern char** environ;

namespace zq::shell {

Status start_program_again(const std::vector<std::string>& arguments) {
  auto program = platform::current_executable_path();
  if (!program)
    return Failure{program.error()};
  std::vector<char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  if (argv.empty())
    argv.push_back(const_cast<char*>(program.value().c_str()));
  argv.push_back(nullptr);
  // The new instance leads a process group of its own: the group of this one, and everything
  // left in it, is ended once this process is gone. It gets its standard handles and none of
  // this one's descriptors, also none that a library opened without close-on-exec.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  int error =
      posix_spawn(&child, program.value().c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    return Failure{platform::error_text(error)};
  return {};
}

}  // namespace zq::shell
