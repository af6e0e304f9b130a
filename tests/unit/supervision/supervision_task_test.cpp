/*
 * Checks the pieces that register the keep-alive supervisor as a scheduled task. These are XML
 * escaping, the exact task document built from a user and an executable path, and its conversion
 * to little-endian UTF-16 with a byte order mark. They also include register_watchdog_task's
 * refusal to write or store anything without a user name or a usable temporary folder. Further
 * tests clear the closed flag file in the watchdog folder and find the supervisor beside the
 * program. The Registration fixture sets USERNAME and clears USERDOMAIN before each test, then
 * removes both afterwards.
 */
#include "lib/supervision_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "state/atomic_file.h"
#include "support/temp_home.h"

namespace zq::lib {
namespace {

namespace fs = std::filesystem;

// Each of the five XML special characters maps to its entity, and an existing entity is escaped
// again, so &amp; becomes &amp;amp;. Backslashes and non-ASCII text pass through unchanged, and
// empty input stays empty.
TEST(XmlEscape, TheFiveCharactersOnceEach) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"a&b", "a&amp;b"},
      {"<tag>", "&lt;tag&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&apos;s"},
      {"&amp;", "&amp;amp;"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
      {"", ""},
      {"C:\\Program Files\\é", "C:\\Program Files\\é"},
  };
  // Streaming the input after a failed EXPECT_EQ names which case broke.
  for (const auto& [text, escaped] : cases)
    EXPECT_EQ(xml_escape(text), escaped) << text;
}

// The expected document, held to the byte: 18 lines joined by LF with none after </Task>. The user
// appears in both the logon trigger and the principal, and the executable is the only command.
const char* const kExpectedDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
    "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
    "  <RegistrationInfo><Description>ZandrelQuove Player keep-alive "
    "supervisor</Description></RegistrationInfo>\n"
    "  <Triggers>\n"
    "    <LogonTrigger><Enabled>true</Enabled><UserId>OFFICE\\signage</UserId></LogonTrigger>\n"
    "    <TimeTrigger><Enabled>true</Enabled><StartBoundary>2000-01-01T00:00:00</"
    "StartBoundary><Repetition><Interval>PT1M</Interval></Repetition></TimeTrigger>\n"
    "  </Triggers>\n"
    "  <Principals><Principal id=\"Author\"><UserId>OFFICE\\signage</"
    "UserId><LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel></"
    "Principal></Principals>\n"
    "  <Settings>\n"
    "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
    "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
    "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
    "    <StartWhenAvailable>true</StartWhenAvailable>\n"
    "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
    "    <RestartOnFailure><Interval>PT1M</Interval><Count>999</Count></RestartOnFailure>\n"
    "  </Settings>\n"
    "  <Actions Context=\"Author\"><Exec><Command>/opt/zq/zandrelquove-watchdog</Command></"
    "Exec></Actions>\n"
    "</Task>";

TEST(TaskDocument, EighteenLinesExactly) {
  const std::string document =
      watchdog_task_document("OFFICE\\signage", "/opt/zq/zandrelquove-watchdog");
  EXPECT_EQ(document, kExpectedDocument);
  // Eighteen lines means 17 line feeds, because the last line ends without one.
  EXPECT_EQ(std::count(document.begin(), document.end(), '\n'), 17);
}

// The user goes into two places and both must be escaped; the two substrings differ in what
// follows </UserId>, so each place is checked on its own.
TEST(TaskDocument, UserAndPathAreEscapedInEveryPlace) {
  const std::string document = watchdog_task_document("R&D\\o'neil", "/opt/<a> & \"b\"/w");
  EXPECT_THAT(document, ::testing::HasSubstr("<UserId>R&amp;D\\o&apos;neil</UserId></Logon"));
  EXPECT_THAT(document, ::testing::HasSubstr("<UserId>R&amp;D\\o&apos;neil</UserId><LogonType>"));
  EXPECT_THAT(document,
              ::testing::HasSubstr("<Command>/opt/&lt;a&gt; &amp; &quot;b&quot;/w</Command>"));
}

// Every character of the expected document is ASCII, so each byte becomes one two-byte code unit
// and the size is 2 for the mark plus twice the text length.
TEST(TaskFile, ByteOrderMarkThenLittleEndianCodeUnits) {
  const std::string bytes = utf16le_with_bom(kExpectedDocument);
  ASSERT_GE(bytes.size(), 6u);
  // FF FE is the little-endian byte order mark, then '<' and '?' each followed by a zero byte.
  EXPECT_EQ(bytes.substr(0, 6), std::string("\xFF\xFE<\0?\0", 6));
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("k\0>\0", 4));  // "</Task>", no LF
  EXPECT_EQ(bytes.size(), 2 + 2 * std::string(kExpectedDocument).size());

  // Low byte first: U+00E9 gives E9 00 and U+20AC gives AC 20. U+1D11E minus 0x10000 is 0xD11E,
  // whose top ten bits give D834 and low ten bits give DD1E, written 34 D8 1E DD.
  EXPECT_EQ(utf16le_with_bom("é"), std::string("\xFF\xFE\xE9\x00", 4));
  EXPECT_EQ(utf16le_with_bom("€"), std::string("\xFF\xFE\xAC\x20", 4));
  EXPECT_EQ(utf16le_with_bom("\xF0\x9D\x84\x9E"),  // U+1D11E: a surrogate pair
            std::string("\xFF\xFE\x34\xD8\x1E\xDD", 6));
  // A lone 0xFF is not valid UTF-8 and becomes the single code unit FFFD, written FD FF.
  EXPECT_EQ(utf16le_with_bom("a\xFF"),  // invalid bytes: U+FFFD
            std::string("\xFF\xFE"
                        "a\x00\xFD\xFF",
                        6));
}

// Every test here starts with USERNAME set to a plain name and USERDOMAIN unset, and both are
// removed again afterwards so later tests do not inherit them.
class Registration : public ::testing::Test {
 protected:
  Registration() {
    platform::unset_environment("USERDOMAIN");
    platform::set_environment("USERNAME", "signage");
  }
  ~Registration() override {
    platform::unset_environment("USERNAME");
    platform::unset_environment("USERDOMAIN");
  }
  // True when registration left no file behind in the test home's temporary folder.
  bool temp_folder_empty() { return fs::is_empty(home.tmp()); }
  // A stored task shows up as a tasks entry under the test home's state directory.
  bool task_stored() { return fs::exists(home.standin_state_dir() / "tasks"); }
  test_support::TempHome home;
};

TEST_F(Registration, NoUserNameNothingWrittenNothingRun) {
  // An empty and an absent USERNAME are both refused; in each case no temporary file is written
  // and no task is stored.
  for (bool set_empty : {true, false}) {
    if (set_empty) {
      platform::set_environment("USERNAME", "");
    } else {
      platform::unset_environment("USERNAME");
    }
    register_watchdog_task("/opt/zq/zandrelquove-watchdog");
    EXPECT_TRUE(temp_folder_empty());
    EXPECT_FALSE(task_stored());
  }
}

TEST_F(Registration, AnUnwritableTemporaryFolderRunsNoTool) {
  // TMPDIR points at a folder that does not exist, so the task file cannot be written and nothing
  // is stored.
  platform::set_environment("TMPDIR", (home.root() / "missing").string());
  register_watchdog_task("/opt/zq/zandrelquove-watchdog");
  EXPECT_FALSE(task_stored());
}

TEST(ClearClosedFlag, DeletesTheFlagAndIgnoresItsAbsence) {
  test_support::TempHome home;
  // This first call runs before the watchdog folder itself exists.
  clear_closed_flag();  // nothing there: fine
  ASSERT_TRUE(platform::create_directories(home.watchdog_dir()).ok());
  ASSERT_TRUE(state::write_atomic(home.watchdog_dir() / "closed.json", "{\"closedAt\":1}").ok());
  clear_closed_flag();
  EXPECT_FALSE(platform::path_exists(home.watchdog_dir() / "closed.json"));
}

// Only an entry named exactly zandrelquove-watchdog in the program's folder is returned. A bare
// program name with no folder yields nothing, and the name with .exe does not match.
TEST(FindWatchdogExe, AnythingOfTheSupervisorsNameBesideTheProgram) {
  test_support::TempHome home;
  const fs::path player = home.root() / "zandrelquove_player";
  EXPECT_EQ(find_watchdog_exe_beside(player), std::nullopt);
  EXPECT_EQ(find_watchdog_exe_beside("zandrelquove_player"), std::nullopt);  // no folder
  ASSERT_TRUE(platform::create_or_truncate(home.root() / "zandrelquove-watchdog.exe").ok());
  EXPECT_EQ(find_watchdog_exe_beside(player), std::nullopt);  // the Windows name is not ours
  // Existence is enough, whatever its kind: a folder of that name counts too.
  fs::create_directories(home.root() / "zandrelquove-watchdog");
  EXPECT_EQ(find_watchdog_exe_beside(player), home.root() / "zandrelquove-watchdog");
}

TEST(FindWatchdogExe, NothingWhenTheSupervisorIsNotBesideTheProgram) {
  // This test program lives in the test folder, where no supervisor is built.
  EXPECT_EQ(find_watchdog_exe(), std::nullopt);
}

}  // namespace
}  // namespace zq::lib
