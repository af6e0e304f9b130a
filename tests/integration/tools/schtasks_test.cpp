#include "integration/supervisor/file_reading.h"
#include "lib/supervision_task.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "state/atomic_file.h"
#include "tools_fixture.h"

namespace zq::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class Schtasks : public ToolsFixture {
 protected:
  Schtasks() : record_(home_.root() / "started.txt") {
    platform::set_environment("ZQ_HELPER_RECORD", record_.string());
  }
  ~Schtasks() override {
    for (std::uint32_t pid : started()) {
      (void)platform::run_tool_captured("taskkill", {"/F", "/PID", std::to_string(pid)});
    }
    platform::unset_environment("ZQ_HELPER_RECORD");
  }
  std::vector<std::uint32_t> started() { return pids_in(record_); }
  bool wait_for_started(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      if (started().size() >= count)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  std::filesystem::path definition(const std::string& command) {
    std::filesystem::path file = home_.root() / "task.xml";
    EXPECT_TRUE(state::write_atomic(file, lib::utf16le_with_bom(lib::watchdog_task_document(
                                              "KIOSK\\signage", command)))
                    .ok());
    return file;
  }
  platform::ToolOutput create(const std::filesystem::path& file, bool force = true) {
    std::vector<std::string> args = {"/Create", "/TN", "ZandrelQuovePlayerWatchdog", "/XML",
                                     file.string()};
    if (force)
      args.push_back("/F");
    return run("schtasks", args);
  }
  std::filesystem::path record_;
};

TEST_F(Schtasks, CreateStoresTheDocumentAndQueryShowsIt) {
  const std::filesystem::path file = definition("/opt/zq/zandrelquove-watchdog");
  platform::ToolOutput created = create(file);
  EXPECT_EQ(created.exit_code, 0);
  EXPECT_EQ(created.standard_output,
            "SUCCESS: The scheduled task \"ZandrelQuovePlayerWatchdog\" has successfully been "
            "created.\n");
  Result<std::string> stored =
      platform::read_file(home_.standin_state_dir() / "tasks" / "ZandrelQuovePlayerWatchdog.xml");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value(), platform::read_file(file).value());

  platform::ToolOutput query =
      run("schtasks", {"/query", "/tn", "zandrelquoveplayerwatchdog", "/xml"});
  EXPECT_EQ(query.exit_code, 0);
  EXPECT_EQ(query.standard_output,
            lib::watchdog_task_document("KIOSK\\signage", "/opt/zq/zandrelquove-watchdog") + "\n");

  EXPECT_EQ(create(file, false).exit_code, 1);  // exists, and no /F
  EXPECT_EQ(create(file, true).exit_code, 0);
}

TEST_F(Schtasks, RunStartsTheCommandOnceWhileItRuns) {
  // A path with a blank and an ampersand: stored escaped, started as the plain path.
  std::filesystem::path folder = home_.root() / "with space & more";
  std::filesystem::create_directories(folder);
  std::filesystem::path program = folder / "zq-task";
  std::filesystem::copy_file(ZQ_TOOL_HELPER, program);
  ASSERT_EQ(create(definition(program.string())).exit_code, 0);

  platform::ToolOutput run_output = run("schtasks", {"/Run", "/TN", "ZandrelQuovePlayerWatchdog"});
  EXPECT_EQ(run_output.exit_code, 0);
  EXPECT_EQ(run_output.standard_output,
            "SUCCESS: Attempted to run the scheduled task \"ZandrelQuovePlayerWatchdog\".\n");
  ASSERT_TRUE(wait_for_started(1));
  const std::uint32_t first = started()[0];

  // Multiple instances: ignore new.
  EXPECT_EQ(run("schtasks", {"/Run", "/TN", "ZandrelQuovePlayerWatchdog"}).exit_code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(started().size(), 1u);
  EXPECT_THAT(run("schtasks", {"/Query"}).standard_output, HasSubstr("Running"));

  ASSERT_EQ(run("taskkill", {"/F", "/PID", std::to_string(first)}).exit_code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(run("schtasks", {"/Run", "/TN", "ZandrelQuovePlayerWatchdog"}).exit_code, 0);
  ASSERT_TRUE(wait_for_started(2));
  EXPECT_NE(started()[1], first);
}

TEST_F(Schtasks, BadRequestsFailWithAnErrorLine) {
  const std::filesystem::path good = definition("/opt/zq/zandrelquove-watchdog");
  const std::filesystem::path no_bom = home_.root() / "plain.xml";
  ASSERT_TRUE(state::write_atomic(no_bom, lib::watchdog_task_document("u", "/x")).ok());
  const std::filesystem::path no_command = home_.root() / "empty.xml";
  ASSERT_TRUE(state::write_atomic(no_command, lib::utf16le_with_bom("<Task version=\"1.2\">"
                                                                    "</Task>"))
                  .ok());
  const std::vector<std::vector<std::string>> requests = {
      {"/Run", "/TN", "ZandrelQuovePlayerWatchdog"},  // not created yet
      {"/Query", "/TN", "ZandrelQuovePlayerWatchdog"},
      {"/Create", "/TN", "ZandrelQuovePlayerWatchdog", "/XML", no_bom.string(), "/F"},
      {"/Create", "/TN", "ZandrelQuovePlayerWatchdog", "/XML", no_command.string(), "/F"},
      {"/Create", "/TN", "ZandrelQuovePlayerWatchdog", "/XML", (home_.root() / "nope").string()},
      {"/Create", "/TN", "ZandrelQuovePlayerWatchdog"},
      {"/Create", "/TN"},
      {"/Create", "/TN", "../escape", "/XML", good.string(), "/F"},
      {"/Create", "/TN", "a\\b", "/XML", good.string(), "/F"},
      {"/Run"},
      {"/Run", "/TN", "x", "/XML", "y"},
      {"/Delete", "/TN", "x"},
      {"/Create", "/SC", "ONLOGON"},
  };
  for (const std::vector<std::string>& request : requests) {
    platform::ToolOutput output = run("schtasks", request);
    EXPECT_EQ(output.exit_code, 1) << request[0] << " " << request.size();
    EXPECT_THAT(output.standard_error, StartsWith("ERROR: "));
  }
  EXPECT_FALSE(std::filesystem::exists(home_.standin_state_dir() / "escape.xml"));
  EXPECT_TRUE(started().empty());
}

}  // namespace
}  // namespace zq::test_support
