// The resident memory of a running process as the kernel reports it (VmRSS in
// /proc/<pid>/status), for tests that show a hostile download cannot exhaust the player's
// memory, and the bytes it has read (rchar in /proc/<pid>/io), for tests that show a transfer
// was cut off. Test threads only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace zq::test_support {

// In bytes; nothing once the process is gone.
inline std::optional<std::uint64_t> resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:"))
      return std::stoull(line.substr(6)) * 1024;  // the kernel writes kB
  }
  return std::nullopt;
}

// Every byte the process has read through read-like calls, files and sockets alike; nothing once
// the process is gone.
inline std::optional<std::uint64_t> bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string line;
  while (std::getline(io, line)) {
    if (line.starts_with("rchar:"))
      return std::stoull(line.substr(6));
  }
  return std::nullopt;
}

}  // namespace zq::test_support
