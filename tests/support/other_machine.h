// Running a piece of a test as on another machine: in a child process whose view of the files
// that hold the machine's id (/etc/machine-id and D-Bus's copy) shows another id, through a bind
// mount in a mount namespace of its own (as root, or else inside a user namespace). The rest of
// the file system, the environment and the user's files are the test's. From the test's thread.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "support/temp_home.h"

namespace zq::test_support {

namespace other_machine_detail {

inline bool write_whole(const std::string& path, const std::string& text) {
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (descriptor < 0)
    return false;
  bool written = ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(descriptor);
  return written;
}

// A mount namespace of this process's own; inside a user namespace when the process may not
// make one by itself.
inline bool enter_own_mount_namespace() {
  if (::unshare(CLONE_NEWNS) == 0)
    return true;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return false;
  return write_whole("/proc/self/setgroups", "deny") &&
         write_whole("/proc/self/uid_map",
                     std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
         write_whole("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

}  // namespace other_machine_detail

// What `run` gave in a child that sees `machine_id` as the content of the machine's id files;
// nothing when no such child could be made here (no namespaces) or it did not finish.
inline std::optional<std::string> on_machine_with_id(const TempHome& home,
                                                     const std::string& machine_id,
                                                     const std::function<std::string()>& run) {
  const std::filesystem::path id_file =
      home.root() / ("machine-id-" + std::to_string(std::hash<std::string>{}(machine_id)));
  std::ofstream(id_file, std::ios::binary) << machine_id;
  int result_pipe[2];
  if (::pipe2(result_pipe, O_CLOEXEC) != 0)
    return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0)
    return std::nullopt;
  if (child == 0) {
    ::close(result_pipe[0]);
    bool ready = other_machine_detail::enter_own_mount_namespace() &&
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      if (ready && std::filesystem::exists(file))
        ready = ::mount(id_file.c_str(), file, nullptr, MS_BIND, nullptr) == 0;
    }
    if (!ready)
      ::_exit(2);
    const std::string result = run();
    std::size_t written = 0;
    while (written < result.size()) {
      ssize_t count = ::write(result_pipe[1], result.data() + written, result.size() - written);
      if (count <= 0)
        ::_exit(3);
      written += static_cast<std::size_t>(count);
    }
    ::_exit(0);
  }
  ::close(result_pipe[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t count; (count = ::read(result_pipe[0], buffer, sizeof buffer)) != 0;) {
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      break;
    result.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(result_pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return result;
}

}  // namespace zq::test_support
