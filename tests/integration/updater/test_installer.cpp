// Stands in for a downloaded installer: writes the arguments it was started with, one a line,
// to the file named by ZQ_TEST_INSTALLER_RECORD, and its own path to the file named by
// ZQ_TEST_INSTALLER_PLACE when that is set; then ends.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  const char* record = std::getenv("ZQ_TEST_INSTALLER_RECORD");
  if (!record)
    return 1;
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
