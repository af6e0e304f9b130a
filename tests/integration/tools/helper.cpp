// A small program for the tool and platform tests. Without arguments it appends its process id
// to $ZQ_HELPER_RECORD (when set) and sleeps until it is ended (at most a minute);
// "logon-time FILE" writes the session's logon time, or "none", to FILE; "descriptors FILE"
// writes the numbers of the descriptors it was started with, one a line, to FILE.
#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/session.h"

int main(int argc, char** argv) {
  using namespace zq::platform;
  if (argc > 2 && std::string(argv[1]) == "logon-time") {
    std::optional<std::int64_t> value = session_logon_time();
    zq::Result<WritableFile> file = create_or_truncate(argv[2]);
    if (!file.ok())
      return 1;
    return write_all(file.value(), value ? std::to_string(*value) : "none").ok() ? 0 : 1;
  }
  if (argc > 2 && std::string(argv[1]) == "descriptors") {
    std::string listed;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
      return 1;
    while (dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && std::stoi(name) != ::dirfd(folder))
        listed += name + "\n";
    }
    ::closedir(folder);
    zq::Result<WritableFile> file = create_or_truncate(argv[2]);
    return file.ok() && write_all(file.value(), listed).ok() ? 0 : 1;
  }
  EnvironmentValue record = read_environment("ZQ_HELPER_RECORD");
  if (record.is_text()) {
    if (zq::Result<WritableFile> file = open_for_append(record.text); file.ok()) {
      (void)write_all(file.value(), std::to_string(current_process_id()) + "\n");
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
