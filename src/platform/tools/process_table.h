// The running processes as `tasklist` and `taskkill` see them, read from /proc. A process that
// has ended but whose parent has not collected it yet is no longer running and is left out.
// Each tool's main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zq::platform::tools {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string image_name;  // the executable's file name, or the kernel's command name
  std::uint32_t session = 0;
  std::uint64_t memory_kib = 0;
};

std::vector<ProcessEntry> running_processes();
std::optional<ProcessEntry> running_process(std::uint32_t pid);

// The process's start in clock ticks since boot; tells a reused process id from the old one.
std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid);

}  // namespace zq::platform::tools
