// Stands in for a downloaded installer: writes the arguments it was started with, one a line,
// to the file named by ZQ_TEST_INSTALLER_RECORD, its own path to the file named by
// ZQ_TEST_INSTALLER_PLACE and the descriptors it was started with ("N TARGET" a line) to the file
// named by ZQ_TEST_INSTALLER_DESCRIPTORS when those are set; then ends.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Listed before anything is opened here, leaving out the listing's own descriptor.
std::string open_descriptors() {
  std::string listed;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder)
    return "cannot list\n";
  while (dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::stoi(name) == ::dirfd(folder))
      continue;
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + name;
    (void)::readlink(link.c_str(), target, sizeof target - 1);
    listed += name + " " + target + "\n";
  }
  ::closedir(folder);
  return listed;
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = std::getenv("ZQ_TEST_INSTALLER_RECORD");
  if (!record)
    return 1;
  if (const char* descriptors = std::getenv("ZQ_TEST_INSTALLER_DESCRIPTORS")) {
    const std::string listed = open_descriptors();
    std::ofstream(descriptors, std::ios::trunc) << listed;
  }
  if (const char* place = std::getenv("ZQ_TEST_INSTALLER_PLACE")) {
    char path[4096] = {};
    if (::readlink("/proc/self/exe", path, sizeof path - 1) > 0)
      std::ofstream(place, std::ios::trunc) << path;
  }
  std::ofstream out(record, std::ios::trunc);
  for (int i = 1; i < argc; ++i)
    out << argv[i] << "\n";
  return 0;
}
