/*
 * Builds process entries by reading each process's files under /proc: `read_stat` supplies the
 * state, session and start ticks, while the image name and resident memory come from separate
 * reads. A process that ends between those reads yields an empty name or zero memory rather than
 * no entry. `running_processes` walks the numeric folder names and asks `running_process` for
 * each, and `process_start_ticks` applies the same state filter. Nothing is cached; each call
 * reads /proc afresh.
 */
#include "platform/tools/process_table.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/files.h"
#include "platform/tools/arguments.h"

namespace zq::platform::tools {
namespace {

struct StatFields {
  char state = '?';
  std::uint32_t session = 0;
  std::uint64_t start_ticks = 0;
};

// Fields of /proc/<pid>/stat after the command name, which may hold blanks and brackets.
std::optional<StatFields> read_stat(std::uint32_t pid) {
  Result<std::string> text = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text.ok())
    return std::nullopt;
  // Searching from the end skips any ')' inside the command name: for "42 (a) b) S 1 ..." the
  // fields start at " S".
  std::size_t close = text.value().rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  std::istringstream fields(text.value().substr(close + 1));
  std::vector<std::string> values;
  std::string value;
  while (fields >> value)
    values.push_back(value);
  // values[0] is field 3 (state); session is field 6, starttime field 22.
  if (values.size() < 20)
    return std::nullopt;
  StatFields stat;
  stat.state = values[0].empty() ? '?' : values[0][0];
  try {
    stat.session = static_cast<std::uint32_t>(std::stoul(values[3]));
    stat.start_ticks = std::stoull(values[19]);
  } catch (...) {
    return std::nullopt;
  }
  return stat;
}

std::string image_name_of(std::uint32_t pid) {
  std::error_code error;
  // The kernel appends " (deleted)" to this link when the executable's file has been removed,
  // hence the trim below; when the link cannot be read, the kernel's command name is used instead.
  std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (!error) {
    std::string name = exe.filename().string();
    constexpr std::string_view deleted = " (deleted)";
    if (name.size() > deleted.size() && name.ends_with(deleted)) {
      name.resize(name.size() - deleted.size());
    }
    if (!name.empty())
      return name;
  }
  Result<std::string> comm = read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.ok())
    return {};
  std::string name = comm.value();
  // comm ends with a line feed, which is stripped here.
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
    name.pop_back();
  return name;
}

std::uint64_t memory_kib_of(std::uint32_t pid) {
  Result<std::string> statm = read_file("/proc/" + std::to_string(pid) + "/statm");
  if (!statm.ok())
    return 0;
  std::istringstream fields(statm.value());
  std::uint64_t size = 0, resident = 0;
  if (!(fields >> size >> resident))
    return 0;
  // statm counts pages, and its second field is the resident set: 2500 pages of 4096 bytes give
  // 10000 KiB. Any read or parse failure gives 0.
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

}  // namespace

std::optional<ProcessEntry> running_process(std::uint32_t pid) {
  // There is no /proc/0, so process id 0 is refused before any read.
  if (pid == 0)
    return std::nullopt;
  std::optional<StatFields> stat = read_stat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X')
    return std::nullopt;
  return ProcessEntry{pid, image_name_of(pid), stat->session, memory_kib_of(pid)};
}

std::vector<ProcessEntry> running_processes() {
  std::vector<ProcessEntry> processes;
  std::error_code error;
  for (auto entry = std::filesystem::directory_iterator("/proc", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    // Only numeric entries are processes; names like "self" fail the parse and are skipped, as are
    // processes that vanish before `running_process` reads them. A listing error ends the walk
    // with what was gathered so far.
    std::optional<std::uint32_t> pid = parse_u32(entry->path().filename().string());
    if (!pid)
      continue;
    if (std::optional<ProcessEntry> process = running_process(*pid)) {
      processes.push_back(std::move(*process));
    }
  }
  return processes;
}

std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid) {
  std::optional<StatFields> stat = read_stat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X')
    return std::nullopt;
  return stat->start_ticks;
}

}  // namespace zq::platform::tools
