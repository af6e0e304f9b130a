// Stands in for a downloaded installer: writes the arguments it was started with, one a line,
// to the file named by ZQ_TEST_INSTALLER_RECORD, and ends.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  const char* record = std::getenv("ZQ_TEST_INSTALLER_RECORD");
  if (!record)
    return 1;
  std::ofstream out(record, std::ios::trunc);
  for (int i = 1; i < argc; ++i)
    out << argv[i] << "\n";
  return 0;
}
