/*
 * Exercises the platform's process calls on real programs: the exit codes from wait and poll, how
 * a forced kill shows up, start failures that carry the system's error text, tool lookup limited
 * to the tools folder, and captured output. It also checks the session logon time as a child sees
 * it, and which descriptors a started program inherits. Children come from the fixture's start;
 * the helper program answers the logon-time and descriptors requests by writing to the file it is
 * given.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/session.h"
#include "tools_fixture.h"

namespace zq::test_support {
namespace {

class Processes : public ToolsFixture {};

TEST_F(Processes, ExitCodesOfEndsAndTerminations) {
  platform::ChildProcess& seven = start("/bin/sh", {"-c", "exit 7"});
  EXPECT_EQ(seven.wait().value(), 7);
  // Polling after wait still yields the same code, so a child's result can be read more than once.
  EXPECT_EQ(seven.poll().value(), std::optional<std::int32_t>(7));
  EXPECT_TRUE(seven.terminate(1).ok());  // already ended: counts as ended

  platform::ChildProcess& running = start(ZQ_TOOL_HELPER);
  Result<std::optional<std::int32_t>> polled = running.poll();
  ASSERT_TRUE(polled.ok());
  EXPECT_FALSE(polled.value().has_value());
  ASSERT_TRUE(running.terminate(1).ok());
  EXPECT_EQ(running.wait().value(), 1);  // the code it was terminated with

  platform::ChildProcess& killed = start(ZQ_TOOL_HELPER);
  ASSERT_EQ(run("taskkill", {"/F", "/PID", std::to_string(killed.process_id())}).exit_code, 0);
  // The forced kill leaves this fixed unsigned code cast to int32; its top bit is set, so the next
  // check sees it as negative.
  EXPECT_EQ(killed.wait().value(), static_cast<std::int32_t>(0xC0000009u));
  EXPECT_LT(killed.wait().value(), 0);
}

// A missing file and a folder both fail at start, and the error carries the system's message text
// rather than a number.
TEST_F(Processes, AProgramThatCannotStartIsAFailureWithTheSystemText) {
  platform::ProgramStart start;
  start.program = home_.root() / "missing";
  Result<platform::ChildProcess> missing = platform::start_program(start);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  start.program = home_.root();
  Result<platform::ChildProcess> folder = platform::start_program(start);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Permission denied");
}

TEST_F(Processes, ToolsAreFoundOnlyInTheToolsFolder) {
  std::optional<std::filesystem::path> tasklist = platform::find_tool("tasklist");
  ASSERT_TRUE(tasklist.has_value());
  EXPECT_EQ(tasklist->parent_path().filename(), "wintools");
  // Plain program names, paths that climb out of the tools folder, and empty or dot names find no
  // tool and cannot be run.
  for (const char* name : {"sh", "sleep", "../bin/zandrelquove-watchdog", "", ".", ".."}) {
    EXPECT_EQ(platform::find_tool(name), std::nullopt) << name;
    EXPECT_FALSE(platform::run_tool(name, {}).ok()) << name;
  }
}

TEST_F(Processes, CapturedRunsKeepOutputAndErrorApart) {
  // An invalid switch makes tasklist exit with 1, write its message to standard error and leave
  // standard output empty.
  Result<platform::ToolOutput> output = platform::run_tool_captured("tasklist", {"/BOGUS"});
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output.value().exit_code, 1);
  EXPECT_EQ(output.value().standard_output, "");
  EXPECT_THAT(output.value().standard_error, ::testing::StartsWith("ERROR: Invalid argument"));
  // run_tool without capture gives back only the exit code.
  Result<std::int32_t> uncaptured = platform::run_tool("tasklist", {"/FI", "PID eq 1", "/NH"});
  ASSERT_TRUE(uncaptured.ok());
  EXPECT_EQ(uncaptured.value(), 0);
}

TEST_F(Processes, TheLogonTimeIsTheSameInEveryProcessOfTheSession) {
  std::optional<std::int64_t> own = platform::session_logon_time();
  EXPECT_EQ(platform::session_logon_time(), own);
  const std::filesystem::path answer = home_.root() / "logon-time.txt";
  // The helper writes the logon time it sees, or "none". A child of this session must report the
  // same value as this process.
  ASSERT_EQ(start(ZQ_TOOL_HELPER, {"logon-time", answer.string()}).wait().value(), 0);
  Result<std::string> text = platform::read_file(answer);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), own ? std::to_string(*own) : "none");
  if (own) {
    EXPECT_GT(*own, 125'911'584'000'000'000);  // after 2000
    EXPECT_LE(*own, platform::system_time_100ns());
  }
}

// Descriptors that this process holds without close-on-exec, as libraries open them (a device,
// a socket, a pipe): a program started the way the installer is started (no standard handles,
// a process group of its own), or with the caller's standard handles, inherits none of them.
TEST_F(Processes, AStartedProgramInheritsOnlyItsStandardHandles) {
  // These are opened without close-on-exec, so only the start call's own handling keeps them out
  // of the child.
  const int device = ::open("/dev/urandom", O_RDONLY);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_GE(device, 0);
  ASSERT_GE(socket, 0);
  for (platform::StandardHandles handles :
       {platform::StandardHandles::none, platform::StandardHandles::inherited}) {
    const std::filesystem::path listed = home_.root() / "descriptors.txt";
    platform::ProgramStart start;
    start.program = ZQ_TOOL_HELPER;
    start.arguments = {"descriptors", listed.string()};
    start.handles = handles;
    // The none mode is paired with a process group of its own, as the installer is started;
    // inherited stays in the caller's group.
    start.own_process_group = handles == platform::StandardHandles::none;
    Result<platform::ChildProcess> child = platform::start_program(start);
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ(child.value().wait().value(), 0);
    // The helper leaves out the descriptor of the folder it lists. Even with none, descriptors 0
    // to 2 are open in the child, so both modes must list exactly those three.
    EXPECT_EQ(read_bytes(listed), "0\n1\n2\n");
  }
  for (int descriptor : {device, socket, pipe_ends[0], pipe_ends[1]})
    ::close(descriptor);
}

}  // namespace
}  // namespace zq::test_support
