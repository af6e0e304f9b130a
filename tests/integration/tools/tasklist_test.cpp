#include "tools_fixture.h"

namespace zq::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class Tasklist : public ToolsFixture {};

// Shows that the INFO line names no PID or count.
bool has_digit(const std::string& text) {
  return text.find_first_of("0123456789") != std::string::npos;
}

TEST_F(Tasklist, OneCsvRowWithTheQuotedPidSecond) {
  const std::filesystem::path program = helper_copy("zq-listed");
  const std::string name = program.filename().string();
  platform::ChildProcess& child = start(program);
  const std::string pid = std::to_string(child.process_id());

  platform::ToolOutput by_pid = run("tasklist", {"/FI", "PID eq " + pid, "/NH", "/FO", "CSV"});
  EXPECT_EQ(by_pid.exit_code, 0);
  EXPECT_THAT(by_pid.standard_output, StartsWith("\"" + name + "\",\"" + pid + "\","));
  // Exactly one newline: the PID filter matches one row and /NH drops the header.
  EXPECT_EQ(std::count(by_pid.standard_output.begin(), by_pid.standard_output.end(), '\n'), 1);

  platform::ToolOutput both =
      run("tasklist", {"/FI", "PID eq " + pid, "/FI", "IMAGENAME eq " + name, "/NH", "/FO", "CSV"});
  // Adding a name filter that also matches must give a prefix of the PID-only output, so a second
  // filter never adds rows.
  EXPECT_EQ(both.standard_output, by_pid.standard_output.substr(0, both.standard_output.size()));
  EXPECT_THAT(both.standard_output, HasSubstr("\"" + pid + "\""));

  // Windows compares image names without regard to case; keywords too.
  std::string upper = name;
  // Upper-cases the name byte by byte; the unsigned char cast keeps toupper defined for bytes
  // above 127.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  platform::ToolOutput cased =
      run("tasklist", {"/fi", "imagename EQ " + upper, "/nh", "/fo", "csv"});
  EXPECT_THAT(cased.standard_output, HasSubstr("\"" + pid + "\""));
}

TEST_F(Tasklist, NoMatchIsAnInfoLineWithoutDigits) {
  platform::ChildProcess& child = start(helper_copy("zq-listed"));
  const std::string pid = std::to_string(child.process_id());
  // The middle case pairs a matching PID with a name that does not match, so filters must all hold
  // for a row to be listed.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/FI", "PID eq 4294967295", "/NH", "/FO", "CSV"},
           {"/FI", "PID eq " + pid, "/FI", "IMAGENAME eq zandrelquove_player", "/NH", "/FO", "CSV"},
           {"/FI", "IMAGENAME eq no-such-image-anywhere", "/NH", "/FO", "CSV"}}) {
    platform::ToolOutput output = run("tasklist", args);
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_THAT(output.standard_output, StartsWith("INFO: "));
    EXPECT_FALSE(has_digit(output.standard_output)) << output.standard_output;
  }
}

TEST_F(Tasklist, AnEndedUncollectedProcessIsNotListed) {
  // The fixture does not wait on the child here, so it has ended but is not yet collected when
  // tasklist runs.
  platform::ChildProcess& child = start("/bin/sh", {"-c", "exit 0"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ended, not yet collected
  platform::ToolOutput output =
      run("tasklist", {"/FI", "PID eq " + std::to_string(child.process_id()), "/NH", "/FO", "CSV"});
  EXPECT_THAT(output.standard_output, StartsWith("INFO: "));
}

TEST_F(Tasklist, ImageNameAloneListsEveryProcessOfThatName) {
  const std::filesystem::path program = helper_copy("zq-twice");
  const std::string first = std::to_string(start(program).process_id());
  const std::string second = std::to_string(start(program).process_id());
  platform::ToolOutput output =
      run("tasklist", {"/FI", "IMAGENAME eq " + program.filename().string(), "/FO", "CSV"});
  EXPECT_THAT(output.standard_output, StartsWith("\"Image Name\",\"PID\""));  // no /NH
  EXPECT_THAT(output.standard_output, HasSubstr("\"" + first + "\""));
  EXPECT_THAT(output.standard_output, HasSubstr("\"" + second + "\""));
}

TEST_F(Tasklist, BadArgumentsFailWithAnErrorLine) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"/FI", "PID eq abc"},
                                             {"/FI", "PID gt"},
                                             {"/FI", "WINDOWTITLE eq x"},
                                             {"/FI"},
                                             {"/FO", "XML"},
                                             {"/BOGUS"}}) {
    platform::ToolOutput output = run("tasklist", args);
    // args[0] names the failing case; every list here has at least one element.
    EXPECT_EQ(output.exit_code, 1) << args[0];
    EXPECT_THAT(output.standard_error, StartsWith("ERROR: "));
    EXPECT_EQ(output.standard_output, "");
  }
}

}  // namespace
}  // namespace zq::test_support
