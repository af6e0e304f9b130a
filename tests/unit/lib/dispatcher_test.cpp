/*
 * Tests the page command dispatcher through a TaskApp that counts spawn_task calls and runs each
 * task on a detached thread. Each call carries a JSON payload and a responder that records the
 * answering thread in an Outcome. That lets tests tell commands answered at once on the caller's
 * thread from ones run as tasks. Before each test the update guards are placed in the app's
 * managed state, and a temporary home holds the files that commands write.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "page/heartbeat.h"
#include "shell/app.h"
#include "state/log_file.h"
#include "state/recovery.h"
#include "support/temp_home.h"
#include "updater/update_guards.h"

namespace zq::lib {
namespace {

// Only spawn_task does real work; the other overrides return success or fixed values, and restart
// aborts.
class TaskApp : public shell::App {
 public:
  Status run_on_webview(const std::string&, std::function<void(shell::WebView&)>) override {
    return {};
  }
  Status post_to_event_loop(std::function<void()>) override { return {}; }
  bool has_webview_window(const std::string&) override { return true; }
  Status focus_window(const std::string&) override { return {}; }
  [[noreturn]] void restart() override { std::abort(); }
  std::string package_version() const override { return "0.2.0"; }
  Status spawn_task(std::function<void()> task) override {
    ++tasks;
    // Detached, so callers wait for the answer through the Outcome's promise rather than a join.
    std::thread(std::move(task)).detach();
    return {};
  }
  std::atomic<int> tasks{0};
};

struct Outcome {
  std::promise<shell::Answer> answer;
  // Written before set_value, so it is visible to the waiter once the future is ready.
  std::thread::id answered_on;
};

shell::CommandCall call_for(TaskApp& app, const std::string& command, Outcome& outcome,
                            const char* payload = "null") {
  shell::CommandCall call;
  call.command = command;
  call.payload.json = nlohmann::json::parse(payload);
  call.app = &app;
  call.window_label = "main";
  call.webview_label = "main";
  // Captures outcome by reference, so the Outcome must outlive the call and its answer.
  call.responder = shell::Responder([&outcome](shell::Answer answer) {
    outcome.answered_on = std::this_thread::get_id();
    outcome.answer.set_value(std::move(answer));
  });
  return call;
}

// Aborts after 10 s instead of hanging the run when no answer comes; get_future may be called only
// once per Outcome.
shell::Answer wait_for(Outcome& outcome) {
  auto future = outcome.answer.get_future();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    std::abort();
  return future.get();
}

class DispatcherTest : public ::testing::Test {
 protected:
  // The dispatcher finds the guards in managed state, and report_alive sets their alive flag.
  void SetUp() override { app.managed_state().manage(guards); }
  test_support::TempHome home;
  TaskApp app;
  std::shared_ptr<updater::UpdateGuards> guards = std::make_shared<updater::UpdateGuards>();
};

TEST_F(DispatcherTest, ReportAliveSetsAliveAndAnswersNullEveryTime) {
  for (int i = 0; i < 2; ++i) {
    Outcome outcome;
    auto call = call_for(app, "report_alive", outcome, R"({"guards":false})");
    ASSERT_TRUE(dispatch_command(call));
    shell::Answer answer = wait_for(outcome);
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
    // Answered on the test's own thread with no task spawned, so report_alive runs at once.
    EXPECT_EQ(outcome.answered_on, std::this_thread::get_id());
    EXPECT_TRUE(guards->alive->load());
  }
  // healthy stays false: report_alive sets only alive.
  EXPECT_FALSE(guards->healthy->load());
  EXPECT_EQ(app.tasks, 0);
}

TEST_F(DispatcherTest, ShellVersionAnswersAtOnce) {
  Outcome outcome;
  auto call = call_for(app, "shell_version", outcome);
  ASSERT_TRUE(dispatch_command(call));
  EXPECT_EQ(wait_for(outcome).value, "0.2.0");
  EXPECT_EQ(app.tasks, 0);
}

TEST_F(DispatcherTest, HealthRunsAsATaskWithItsShape) {
  // After one recorded crash, health reports one recovery together with the crash text and its
  // time.
  state::record_crash("renderer died");
  Outcome outcome;
  auto call = call_for(app, "health", outcome);
  ASSERT_TRUE(dispatch_command(call));
  shell::Answer answer = wait_for(outcome);
  EXPECT_EQ(app.tasks, 1);
  // One task spawned and the answer given on another thread: health runs as a task.
  EXPECT_NE(outcome.answered_on, std::this_thread::get_id());
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["recoveries"], 1);
  EXPECT_EQ(answer.value["lastCrash"], "renderer died");
  EXPECT_TRUE(answer.value["lastCrashAt"].is_number_unsigned());
  // The page sees the keys in the record's own order, not sorted.
  std::vector<std::string> keys;
  for (const auto& item : answer.value.items())
    keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"recoveries", "lastCrash", "lastCrashAt"}));
}

TEST_F(DispatcherTest, HealthWithoutCrashLeavesTheCrashKeysOut) {
  Outcome outcome;
  auto call = call_for(app, "health", outcome);
  ASSERT_TRUE(dispatch_command(call));
  // Without a crash, only recoveries is present, with 0.
  EXPECT_EQ(wait_for(outcome).value.dump(), R"({"recoveries":0})");
}

TEST_F(DispatcherTest, ReadLogAnswersTheTailLines) {
  state::kiosk_log("first line");
  state::kiosk_log("second line");
  Outcome outcome;
  auto call = call_for(app, "read_log", outcome);
  ASSERT_TRUE(dispatch_command(call));
  shell::Answer answer = wait_for(outcome);
  ASSERT_TRUE(answer.value.is_array());
  ASSERT_EQ(answer.value.size(), 2u);
  // Only the end of the line is checked, so any prefix the log adds is allowed.
  EXPECT_TRUE(answer.value[1].get<std::string>().ends_with("second line"));
}

TEST_F(DispatcherTest, ReportLivenessReadsItsArgumentsBeforeTheHeartbeat) {
  // Zeroed first, so a nonzero value afterwards shows this call set the heartbeat.
  page::page_heartbeat_ms.store(0);
  Outcome empty;
  auto call = call_for(app, "report_liveness", empty, "{}");
  ASSERT_TRUE(dispatch_command(call));
  shell::Answer answer = wait_for(empty);
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_NE(page::page_heartbeat_ms.load(), 0u);
  EXPECT_TRUE(std::filesystem::exists(home.watchdog_dir() / "liveness.json"));

  page::page_heartbeat_ms.store(0);
  std::filesystem::remove(home.watchdog_dir() / "liveness.json");
  Outcome wrong_type;
  // A multiItem of the wrong type fails before the heartbeat, so neither the heartbeat nor the
  // liveness file changes.
  auto refused = call_for(app, "report_liveness", wrong_type, R"({"multiItem":"yes"})");
  ASSERT_TRUE(dispatch_command(refused));
  EXPECT_FALSE(wait_for(wrong_type).ok);
  EXPECT_EQ(page::page_heartbeat_ms.load(), 0u);
  EXPECT_FALSE(std::filesystem::exists(home.watchdog_dir() / "liveness.json"));

  Outcome tracked;
  // A full payload fills the page watch with the item and the multi-item flag.
  auto full = call_for(app, "report_liveness", tracked,
                       R"({"itemId":"clip","plays":3,"multiItem":true,"itemMs":1500.5})");
  ASSERT_TRUE(dispatch_command(full));
  EXPECT_TRUE(wait_for(tracked).ok);
  auto page_watch = page::lock_page_watch();
  EXPECT_TRUE(page_watch->multi_item);
  ASSERT_TRUE(page_watch->item);
  EXPECT_EQ(page_watch->item->item_id, "clip");
  EXPECT_EQ(page_watch->item->plays, 3u);
}

TEST_F(DispatcherTest, DeclinesNamesOutsideTheTable) {
  // Matching is exact: a case difference or a trailing space makes a name unknown, and the
  // responder is never answered.
  for (const char* name : {"not_a_command", "Shell_version", "SHELL_VERSION", "report_alive "}) {
    Outcome outcome;
    auto call = call_for(app, name, outcome);
    EXPECT_FALSE(dispatch_command(call)) << name;
    EXPECT_FALSE(call.responder.answered()) << name;
  }
  EXPECT_EQ(app.tasks, 0);
}

// Ten commands run at once and eight as tasks; a name outside the table, such as a plugin command,
// gives no value.
TEST(CommandTable, EighteenCommandsWithTheirPlaceToRun) {
  const char* at_once[] = {"report_alive",  "report_liveness", "shell_version",    "get_device_id",
                           "set_device_id", "deactivate",      "get_update_state", "report_healthy",
                           "set_channel",   "close_app"};
  const char* tasks[] = {
      "health",         "read_log",     "free_disk", "device_info", "request_recovery_permission",
      "capture_screen", "check_update", "run_update"};
  for (const char* name : at_once)
    EXPECT_EQ(page_command_runs(name), CommandRuns::at_once) << name;
  for (const char* name : tasks)
    EXPECT_EQ(page_command_runs(name), CommandRuns::task) << name;
  EXPECT_FALSE(page_command_runs("plugin:process|restart"));
}

}  // namespace
}  // namespace zq::lib

namespace zq::lib {
namespace {

TEST_F(DispatcherTest, ArgumentsAreReadBeforeAnyBodyAndErrorsNameKeyAndCommand) {
  struct Case {
    const char* command;
    const char* payload;
    const char* error_part;
  };
  // A missing or null quality fails, and so do 256, -1 and 50.5. A negative plays fails, and
  // set_channel needs token even when apiUrl is given.
  const Case cases[] = {
      {"capture_screen", "{}", "`quality` of command `capture_screen`"},
      {"capture_screen", R"({"quality":null})", "`quality`"},
      {"capture_screen", R"({"quality":256})", "`quality`"},
      {"capture_screen", R"({"quality":-1})", "`quality`"},
      {"capture_screen", R"({"quality":50.5})", "`quality`"},
      {"report_liveness", R"({"multiItem":"yes"})", "`multiItem` of command `report_liveness`"},
      {"report_liveness", R"({"plays":-3})", "`plays`"},
      {"set_device_id", "{}", "`id` of command `set_device_id`"},
      {"set_channel", R"({"apiUrl":"https://x.example"})", "`token` of command `set_channel`"},
  };
  for (const Case& c : cases) {
    Outcome outcome;
    auto call = call_for(app, c.command, outcome, c.payload);
    // Each command is known, so dispatch accepts it; the argument error comes back through the
    // answer, not the return value.
    EXPECT_TRUE(dispatch_command(call)) << c.command << " " << c.payload;
    shell::Answer answer = wait_for(outcome);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.error.find(c.error_part), std::string::npos) << answer.error;
  }
}

}  // namespace
}  // namespace zq::lib
