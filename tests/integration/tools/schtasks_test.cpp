#include <cstdlib>
#include <fstream>

#include "integration/supervisor/file_reading.h"
#include "lib/supervision_task.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/program_files.h"
#include "platform/tools/task_document.h"
#include "platform/tools/user_units.h"
#include "state/atomic_file.h"
#include "tools_fixture.h"

namespace zq::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class Schtasks : public ToolsFixture {
 protected:
  // The variable is set before any helper starts, so every helper a task launches writes its PID
  // to record_, where pids_in() reads it back.
  Schtasks() : record_(home_.root() / "started.txt") {
    platform::set_environment("ZQ_HELPER_RECORD", record_.string());
  }
  ~Schtasks() override {
    // These helpers were started by schtasks, not by start(), so the base fixture's children_ does
    // not hold them. Errors are ignored because a helper may already have ended.
    for (std::uint32_t pid : started()) {
      (void)platform::run_tool_captured("taskkill", {"/F", "/PID", std::to_string(pid)});
    }
    platform::unset_environment("ZQ_HELPER_RECORD");
  }
  std::vector<std::uint32_t> started() { return pids_in(record_); }
  // Polls up to 200 times at 25 ms intervals (about 5 seconds) for at least count recorded starts.
  // On timeout it returns false, so the caller's ASSERT stops the test.
  bool wait_for_started(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      if (started().size() >= count)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  // Always writes the same task.xml, replacing any earlier one, encoded as UTF-16LE with a
  // byte-order mark. A failed write is recorded as a test failure, but the path is still returned.
  std::filesystem::path definition(const std::string& command) {
    std::filesystem::path file = home_.root() / "task.xml";
    EXPECT_TRUE(state::write_atomic(file, lib::utf16le_with_bom(lib::watchdog_task_document(
                                              "KIOSK\\signage", command)))
                    .ok());
    return file;
  }
  // force adds /F, which lets /Create replace a task of the same name; without it, creating an
  // existing task fails.
  platform::ToolOutput create(const std::filesystem::path& file, bool force = true) {
    std::vector<std::string> args = {"/Create", "/TN", "ZandrelQuovePlayerWatchdog", "/XML",
                                     file.string()};
    if (force)
      args.push_back("/F");
    return run("schtasks", args);
  }
  std::filesystem::path record_;
};

// /query and /Delete below use a lower-case task name, so names are matched regardless of case.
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
  // The store keeps the submitted file byte for byte, BOM and UTF-16 included. /query /xml, by
  // contrast, prints the plain document text followed by a newline.
  EXPECT_EQ(stored.value(), platform::read_file(file).value());

  platform::ToolOutput query =
      run("schtasks", {"/query", "/tn", "zandrelquoveplayerwatchdog", "/xml"});
  EXPECT_EQ(query.exit_code, 0);
  EXPECT_EQ(query.standard_output,
            lib::watchdog_task_document("KIOSK\\signage", "/opt/zq/zandrelquove-watchdog") + "\n");

  EXPECT_EQ(create(file, false).exit_code, 1);  // exists, and no /F
  EXPECT_EQ(create(file, true).exit_code, 0);
  // No user manager serves this test's runtime folder: the store alone holds the task.
  EXPECT_FALSE(std::filesystem::exists(home_.config_home() / "systemd"));

  platform::ToolOutput deleted =
      run("schtasks", {"/Delete", "/TN", "zandrelquoveplayerwatchdog", "/F"});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.standard_error;
  EXPECT_EQ(deleted.standard_output,
            "SUCCESS: The scheduled task \"ZandrelQuovePlayerWatchdog\" was successfully "
            "deleted.\n");
  // After deletion, a query of the same name fails.
  EXPECT_EQ(run("schtasks", {"/Query", "/TN", "ZandrelQuovePlayerWatchdog"}).exit_code, 1);
}

TEST_F(Schtasks, RunStartsTheCommandOnceWhileItRuns) {
  // A path with a blank and an ampersand: stored escaped, started as the plain path.
  std::filesystem::path folder = home_.root() / "with space & more";
  std::filesystem::create_directories(folder);
  std::filesystem::path program = folder / "zq-task";
  // The helper is copied to the odd path, so the run only succeeds if the stored, escaped path is
  // turned back into this exact path.
  std::filesystem::copy_file(ZQ_TOOL_HELPER, program);
  ASSERT_EQ(create(definition(program.string())).exit_code, 0);

  platform::ToolOutput run_output = run("schtasks", {"/Run", "/TN", "ZandrelQuovePlayerWatchdog"});
  EXPECT_EQ(run_output.exit_code, 0);
  EXPECT_EQ(run_output.standard_output,
            "SUCCESS: Attempted to run the scheduled task \"ZandrelQuovePlayerWatchdog\".\n");
  // The first start is awaited before anything else, so later checks compare against one known
  // PID.
  ASSERT_TRUE(wait_for_started(1));
  const std::uint32_t first = started()[0];

  // Multiple instances: ignore new.
  EXPECT_EQ(run("schtasks", {"/Run", "/TN", "ZandrelQuovePlayerWatchdog"}).exit_code, 0);
  // A fixed 300 ms wait gives any second start time to appear. The count must still be one, and
  // /Query must list the task as Running while its program lives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(started().size(), 1u);
  EXPECT_THAT(run("schtasks", {"/Query"}).standard_output, HasSubstr("Running"));

  // Once the first instance is killed, another /Run must start a new process with a different PID.
  // The 100 ms pause gives the first instance's end time to be seen.
  ASSERT_EQ(run("taskkill", {"/F", "/PID", std::to_string(first)}).exit_code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(run("schtasks", {"/Run", "/TN", "ZandrelQuovePlayerWatchdog"}).exit_code, 0);
  ASSERT_TRUE(wait_for_started(2));
  EXPECT_NE(started()[1], first);
}

TEST_F(Schtasks, BadRequestsFailWithAnErrorLine) {
  const std::filesystem::path good = definition("/opt/zq/zandrelquove-watchdog");
  const std::filesystem::path no_bom = home_.root() / "plain.xml";
  // Two bad documents: one written as plain bytes without the UTF-16LE BOM, and one with a Task
  // element but no command. /Create must refuse each.
  ASSERT_TRUE(state::write_atomic(no_bom, lib::watchdog_task_document("u", "/x")).ok());
  const std::filesystem::path no_command = home_.root() / "empty.xml";
  ASSERT_TRUE(state::write_atomic(no_command, lib::utf16le_with_bom("<Task version=\"1.2\">"
                                                                    "</Task>"))
                  .ok());
  // The cases are run and query before any create, the two bad documents, a missing XML file,
  // /Create without /XML or without a name, names that leave the store folder or hold a backslash,
  // /Run without a name or with /XML, /Delete without /F, and a schedule-style /Create.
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
    // request[0] and the size together identify the failing case, since several cases share a
    // verb.
    EXPECT_EQ(output.exit_code, 1) << request[0] << " " << request.size();
    EXPECT_THAT(output.standard_error, StartsWith("ERROR: "));
  }
  // The "../escape" name must not have placed a file beside the tasks folder.
  EXPECT_FALSE(std::filesystem::exists(home_.standin_state_dir() / "escape.xml"));
  // None of the failing requests may have started the helper.
  EXPECT_TRUE(started().empty());
}

// The flush-counting runs of a tool: each run under strace, which writes the sync calls it saw.
class FlushCount {
 public:
  // Trace files go into folder, one per run, numbered by runs_.
  explicit FlushCount(const std::filesystem::path& folder) : folder_(folder) {}
  // Probes by tracing /bin/true into /dev/null. A missing strace or a refused ptrace shows up as a
  // failed start or a nonzero exit.
  static bool available() {
    Result<platform::ToolOutput> probe =
        platform::run_program_captured(strace_program, {"-o", "/dev/null", "/bin/true"});
    return probe.ok() && probe.value().exit_code == 0;
  }
  // How many times the tool run flushed a file (or the file system) to disk.
  std::size_t run(const std::string& tool, const std::vector<std::string>& arguments) {
    // A new file per run, so a count never includes lines from an earlier run.
    const std::filesystem::path trace = folder_ / ("trace-" + std::to_string(runs_++));
    // The tool alone, not the programs it starts (the task's program runs on).
    std::vector<std::string> traced = {
        "-qq", "-e",           "trace=fsync,fdatasync,sync,syncfs,sync_file_range",
        "-o",  trace.string(), platform::find_tool(tool)->string()};
    // The tool's own arguments follow the traced program path unchanged.
    traced.insert(traced.end(), arguments.begin(), arguments.end());
    // A sanitizer build's leak check cannot run under ptrace; without one this changes nothing.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    // The old value is kept, as an empty string when unset, so it can be put back exactly after
    // the traced run. Appending to an empty value gives ":detect_leaks=0".
    const std::string options_before = sanitizer_options ? sanitizer_options : "";
    ::setenv("ASAN_OPTIONS", (options_before + ":detect_leaks=0").c_str(), 1);
    Result<platform::ToolOutput> output = platform::run_program_captured(strace_program, traced);
    if (sanitizer_options)
      ::setenv("ASAN_OPTIONS", options_before.c_str(), 1);
    else
      ::unsetenv("ASAN_OPTIONS");
    // A failed start or a nonzero exit is a test failure, but the count is still returned.
    EXPECT_TRUE(output.ok() && output.value().exit_code == 0) << tool;
    // One line per call; signals ("--- ...") and the exit ("+++ ...") are no flush.
    std::istringstream lines(text_or_empty(trace));
    std::size_t calls = 0;
    for (std::string line; std::getline(lines, line);)
      calls += !line.empty() && !line.starts_with("---") && !line.starts_with("+++");
    return calls;
  }
  // A fixed path, so available() must pass before run() is used.
  static constexpr const char* strace_program = "/usr/bin/strace";

 private:
  std::filesystem::path folder_;
  int runs_ = 0;
};

// The player registers the same task at every start: a "/Create" of the document already stored
// and a "/Run" while the task's program runs write and flush nothing.
TEST_F(Schtasks, RegisteringTheSameTaskAgainFlushesNothing) {
  // Skips rather than fails where strace is missing or tracing is not allowed.
  if (!FlushCount::available())
    GTEST_SKIP() << "strace cannot run here (Debian's strace package, and ptrace allowed)";
  FlushCount flushes(home_.root());
  const std::filesystem::path program = helper_copy("zq-task");
  const std::filesystem::path file = definition(program.string());
  const std::vector<std::string> create_arguments = {
      "/Create", "/TN", "ZandrelQuovePlayerWatchdog", "/XML", file.string(), "/F"};
  const std::vector<std::string> run_arguments = {"/Run", "/TN", "ZandrelQuovePlayerWatchdog"};
  // The first /Create stores the document, so it must flush. The identical /Create that follows
  // must find it already stored and flush nothing.
  EXPECT_GT(flushes.run("schtasks", create_arguments), 0u);  // the count sees a first store
  EXPECT_EQ(flushes.run("schtasks", create_arguments), 0u);
  EXPECT_GT(flushes.run("schtasks", run_arguments), 0u);  // the run record of a new instance
  ASSERT_TRUE(wait_for_started(1));
  // The instance from the first /Run is still running, so a second /Run must start nothing and
  // write no run record; the single recorded start below confirms it.
  EXPECT_EQ(flushes.run("schtasks", run_arguments), 0u);
  EXPECT_EQ(started().size(), 1u);
}

// duration_seconds accepts day, hour, minute and second parts. It returns nullopt for zero, for
// empty P or T parts, a missing P, unknown or month units, a number with no unit, a doubled T and
// the empty string. Example: P1DT2H3M4S = 86,400 + 7,200 + 180 + 4 = 93,784.
TEST(TaskDuration, TheIntervalsOfTaskSchedulerInSeconds) {
  using platform::tools::duration_seconds;
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"PT1M", 60},
      {"PT30S", 30},
      {"PT2H", 7'200},
      {"P1D", 86'400},
      {"P1DT2H3M4S", 93'784},
      {"PT0S", std::nullopt},
      {"PT", std::nullopt},
      {"P", std::nullopt},
      {"1M", std::nullopt},
      {"PT1X", std::nullopt},
      {"P1M", std::nullopt},
      {"PT1H2", std::nullopt},
      {"PTT1M", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, seconds] : cases)
    EXPECT_EQ(duration_seconds(text), seconds) << text;
}

// The units that the supervision task becomes where a user manager runs, made for a private user
// folder, pass systemd's own check: also for a program path that needs every kind of quoting
// (the check fails for a program it cannot find at the path it reads).
TEST_F(Schtasks, TheTaskAsUserUnitsPassesSystemdsOwnCheck) {
  const std::filesystem::path analyze = "/usr/bin/systemd-analyze";
  if (!platform::is_executable_program(analyze))
    GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package)";
  // The caller's DISPLAY is saved and set to ":42", so the service's Environment= line can be
  // checked against a known value.
  const platform::EnvironmentValue display = platform::read_environment("DISPLAY");
  platform::set_environment("DISPLAY", ":42");
  // The folder name holds a blank, a percent sign, a dollar sign and an ampersand, each of which
  // needs quoting or escaping in a unit file.
  const std::filesystem::path odd_folder = home_.root() / "odd 100% $HOME & more";
  std::filesystem::create_directories(odd_folder);
  const std::filesystem::path odd_program = odd_folder / "zandrelquove-watchdog";
  std::filesystem::copy_file(ZQ_TOOL_HELPER, odd_program);
  const std::filesystem::path units = home_.config_home() / "systemd" / "user";
  std::filesystem::create_directories(units);
  for (const std::filesystem::path& program :
       {std::filesystem::path(ZQ_TOOL_HELPER), odd_program}) {
    // The document is parsed back first. The command, the logon trigger and the 60-second repeat
    // must survive the round trip before units are made from them.
    std::optional<platform::tools::TaskDocument> document = platform::tools::read_task_document(
        lib::watchdog_task_document("KIOSK\\signage", program.string()));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->task.command, program.string());
    EXPECT_TRUE(document->task.at_logon);
    EXPECT_EQ(document->task.every_seconds, 60u);
    const std::optional<platform::tools::UserUnits> made_units = platform::tools::make_user_units(
        document->task, "ZandrelQuovePlayerWatchdog", platform::tools::session_environment());
    ASSERT_TRUE(made_units);
    const platform::tools::UserUnits& made = *made_units;
    // The service must carry the session's DISPLAY and KillMode=process. The timer must fire at
    // startup, then every 60 seconds after the service was last active, and must point at the
    // .service of the same name.
    EXPECT_THAT(made.service, HasSubstr("\nEnvironment=\"DISPLAY=:42\"\n"));
    EXPECT_THAT(made.service, HasSubstr("\nKillMode=process\n"));
    EXPECT_THAT(made.timer, HasSubstr("\nOnStartupSec=0\n"));
    EXPECT_THAT(made.timer, HasSubstr("\nOnUnitActiveSec=60\n"));
    EXPECT_THAT(made.timer, HasSubstr("\nUnit=ZandrelQuovePlayerWatchdog.service\n"));
    const std::filesystem::path service = units / "ZandrelQuovePlayerWatchdog.service";
    const std::filesystem::path timer = units / "ZandrelQuovePlayerWatchdog.timer";
    // Both files are truncated on each loop pass, so the second program's units replace the first
    // program's.
    std::ofstream(service, std::ios::trunc) << made.service;
    std::ofstream(timer, std::ios::trunc) << made.timer;
    Result<platform::ToolOutput> verified = platform::run_program_captured(
        analyze, {"--user", "verify", service.string(), timer.string()});
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_EQ(verified.value().exit_code, 0) << verified.value().standard_error;
    // verify also prints warnings to standard error, so requiring it empty demands a check with
    // nothing to report, not just a zero exit.
    EXPECT_EQ(verified.value().standard_error, "") << program;
  }
  // A path that systemd would refuse to start gives no units: the store alone keeps that task.
  for (const char* refused : {"/opt/a\"b/x", "/opt/a'b/x", "/opt/a\\b/x", "/opt/a\nb/x"}) {
    platform::tools::UnitTask task;
    task.command = refused;
    task.at_logon = true;
    EXPECT_FALSE(platform::tools::make_user_units(task, "T", {})) << refused;
  }
  // Puts DISPLAY back, or unsets it if it held no text before.
  if (display.is_text())
    platform::set_environment("DISPLAY", display.text);
  else
    platform::unset_environment("DISPLAY");
}

}  // namespace
}  // namespace zq::test_support
