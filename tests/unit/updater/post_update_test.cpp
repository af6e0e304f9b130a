/*
 * Exercises the post-update flow: judge_pending_update at start, report_healthy from the page, and
 * post_update_check after a 90-second grace period. All three share one UpdateGuards whose flags
 * decide who may write the updater state. State lives in state.json, with a sentinel file
 * updating.json beside it under the test home's updates folder. A failed check counts attempts and
 * poisons a version on the third. It may then roll back by running the last good installer, which
 * must match its committed SHA-256, and ask the app to exit. The last tests cover the update state
 * reply and the guard taken by run_self_update.
 */
#include "updater/post_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/fake_app.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "updater/update_run.h"
#include "updater/updater_availability.h"

namespace zq::updater {
namespace {

namespace fs = std::filesystem;
using state::UpdaterState;
using test_support::read_bytes;
using test_support::write_bytes;

// Records exit codes instead of ending the process, so a rollback's request to exit can be
// checked.
struct ExitRecordingApp : test_support::FakeApp {
  void exit(int exit_code) override { exits.push_back(exit_code); }
  std::vector<int> exits;
};

class PostUpdateTest : public ::testing::Test {
 protected:
  fs::path state_file() const { return home.updates_dir() / "state.json"; }
  fs::path sentinel_file() const { return home.updates_dir() / "updating.json"; }
  // Asserts the write succeeded, so a test never runs against stale state.
  void save(const UpdaterState& state) { ASSERT_TRUE(state::save_updater_state(state)); }
  // A state as left by an install in progress: the version is pending, the result is installing,
  // and attempts are as given.
  UpdaterState pending(const std::string& version, std::uint32_t attempts = 0) {
    UpdaterState state;
    state.pending_version = version;
    state.last_result = "installing";
    state.rolled_back = false;
    state.post_update_attempts = attempts;
    return state;
  }
  // A last-good installer that records its arguments, committed with its digest.
  fs::path recording_installer(UpdaterState& state) {
    // The script echoes its arguments into record(), so the rollback's installer arguments can be
    // read back; owner_all makes it executable.
    fs::path installer = home.updates_dir() / "zandrelquove-player-0.1.0";
    write_bytes(installer, "#!/bin/sh\necho \"$@\" > '" + record().string() + "'\n");
    fs::permissions(installer, fs::perms::owner_all, fs::perm_options::replace);
    state.last_good_version = "0.1.0";
    state.last_good_installer = installer.string();
    state.last_good_sha256 = sha256_file_hex(installer);
    return installer;
  }
  fs::path record() const { return home.root() / "installer-arguments.txt"; }
  // The running version is 0.2.0, so a state pending 0.2.0 is the update being judged.
  void run_check() {
    post_update_check(app, "0.2.0", guards.alive, guards.healthy, guards.verdict_taken);
  }

  test_support::TempHome home;
  ExitRecordingApp app;
  UpdateGuards guards;
};

TEST_F(PostUpdateTest, StartWithoutAPendingVersionChangesNothing) {
  test_support::FakeClock clock;
  // With no pending version nothing starts a check thread.
  judge_pending_update(app, guards);
  // Gives any wrongly started thread time to reach its sleep before the fake clock is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(clock.sleeps().empty());  // no check thread
  write_bytes(sentinel_file(), "{}");
  // A healthy report sets healthy but takes no verdict, deletes the sentinel and creates no state
  // file.
  report_healthy(app, guards);
  EXPECT_TRUE(guards.healthy->load());
  EXPECT_FALSE(guards.verdict_taken->load());
  EXPECT_FALSE(fs::exists(sentinel_file()));
  EXPECT_FALSE(fs::exists(state_file()));
}

// Pending 0.3.0 while 0.2.0 runs means the update never took. Pending is cleared and the result
// becomes error, while attempts and poisoned versions stay as they were.
TEST_F(PostUpdateTest, StartOfAnotherVersionRecordsTheFailedUpdate) {
  UpdaterState state = pending("0.3.0", 2);
  state.poisoned_versions = {"0.1.5"};
  save(state);
  write_bytes(sentinel_file(), "{}");
  judge_pending_update(app, guards);
  UpdaterState after = state::load_updater_state();
  EXPECT_FALSE(after.pending_version);
  EXPECT_EQ(after.last_result, "error");
  EXPECT_EQ(after.post_update_attempts, 2u);
  EXPECT_EQ(after.rolled_back, false);
  EXPECT_EQ(after.poisoned_versions, std::vector<std::string>{"0.1.5"});
  EXPECT_FALSE(fs::exists(sentinel_file()));
}

TEST_F(PostUpdateTest, StartOfThePendingVersionChecksAfterNinetySeconds) {
  // The blocking clock holds the check thread in its 90-second sleep until advanced.
  test_support::FakeClock clock({.blocking_sleeps = true});
  save(pending("0.2.0"));
  judge_pending_update(app, guards);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(clock.sleeps(), std::vector<platform::Duration>{std::chrono::seconds(90)});
  // Healthy within the grace period: the check ends without writing.
  guards.healthy->store(true);
  std::string before = read_bytes(state_file());
  clock.advance(std::chrono::seconds(90));
  // Waits up to 2 s (200 × 10 ms) for the thread to leave its sleep, then 100 ms more for it to
  // finish, before comparing bytes.
  for (int i = 0; i < 200 && clock.sleepers() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_bytes(state_file()), before);
}

// A healthy report commits the running version as last good. The last good installer is the one
// named for that version, stored with its SHA-256 as 64 hex digits.
TEST_F(PostUpdateTest, HealthyReportCommitsOnceAndPrunesOlderInstallers) {
  test_support::FakeClock clock;
  save(pending("0.2.0"));
  write_bytes(sentinel_file(), "{}");
  const fs::path current = home.updates_dir() / "zandrelquove-player-0.2.0";
  write_bytes(current, "installer 0.2.0");
  // Only names beginning with zandrelquove-player-, other than the current installer, are pruned.
  // The match is case-sensitive, so the capitalised name and other.txt stay.
  for (const char* name : {"zandrelquove-player-0.1.0", "zandrelquove-player-notes.txt",
                           "Zandrelquove-player-0.1.0.exe", "other.txt"}) {
    write_bytes(home.updates_dir() / name, name);
  }
  report_healthy(app, guards);
  UpdaterState after = state::load_updater_state();
  EXPECT_EQ(after.last_good_version, "0.2.0");
  EXPECT_EQ(after.last_good_installer, current.string());
  ASSERT_TRUE(after.last_good_sha256);
  EXPECT_EQ(after.last_good_sha256->size(), 64u);
  EXPECT_EQ(after.last_good_sha256, sha256_file_hex(current));
  EXPECT_FALSE(after.pending_version);
  EXPECT_EQ(after.last_result, "up-to-date");
  EXPECT_EQ(after.rolled_back, false);
  EXPECT_EQ(after.post_update_attempts, 0u);
  EXPECT_FALSE(fs::exists(sentinel_file()));
  EXPECT_TRUE(fs::exists(current));
  EXPECT_FALSE(fs::exists(home.updates_dir() / "zandrelquove-player-0.1.0"));
  EXPECT_FALSE(fs::exists(home.updates_dir() / "zandrelquove-player-notes.txt"));
  EXPECT_TRUE(fs::exists(home.updates_dir() / "Zandrelquove-player-0.1.0.exe"));
  EXPECT_TRUE(fs::exists(home.updates_dir() / "other.txt"));
  EXPECT_TRUE(fs::exists(state_file()));

  // The verdict is taken: a second report only deletes the sentinel again.
  save(pending("0.2.0"));
  std::string before = read_bytes(state_file());
  write_bytes(sentinel_file(), "{}");
  report_healthy(app, guards);
  EXPECT_EQ(read_bytes(state_file()), before);
  EXPECT_FALSE(fs::exists(sentinel_file()));
  // And the check that comes later does nothing either.
  run_check();
  EXPECT_EQ(read_bytes(state_file()), before);
}

// With no installer file for 0.2.0 the path is still recorded, but the digest is null, which keeps
// a later rollback from running it.
TEST_F(PostUpdateTest, KnownDigestOfAMissingInstallerIsNull) {
  save(pending("0.2.0"));
  report_healthy(app, guards);
  UpdaterState after = state::load_updater_state();
  EXPECT_TRUE(after.last_good_installer);
  EXPECT_FALSE(after.last_good_sha256);
}

TEST_F(PostUpdateTest, FailedStartsAreCountedUntilTheThird) {
  test_support::FakeClock clock;
  save(pending("0.2.0", 0));
  write_bytes(sentinel_file(), "{}");
  // Neither alive nor healthy: one failed start is counted, the sentinel is kept for the next
  // start, and the verdict stays open.
  run_check();
  EXPECT_EQ(state::load_updater_state().post_update_attempts, 1u);
  EXPECT_TRUE(state::load_updater_state().poisoned_versions.empty());
  EXPECT_TRUE(fs::exists(sentinel_file()));
  EXPECT_FALSE(guards.verdict_taken->load());

  // The third failed start poisons the version; without a last good installer it runs on.
  save(pending("0.2.0", 2));
  run_check();
  UpdaterState after = state::load_updater_state();
  EXPECT_EQ(after.post_update_attempts, 3u);
  EXPECT_EQ(after.poisoned_versions, std::vector<std::string>{"0.2.0"});
  EXPECT_FALSE(after.pending_version);
  EXPECT_EQ(after.rolled_back, false);
  EXPECT_EQ(after.last_result, "unhealthy");
  EXPECT_FALSE(fs::exists(sentinel_file()));
  // There is no last good installer, so nothing runs and the app is not asked to exit.
  EXPECT_TRUE(app.exits.empty());
}

// Alive without healthy skips counting. The version is poisoned at once, attempts stay 0, and the
// last good installer runs.
TEST_F(PostUpdateTest, PageThatRanWithoutAnItemRollsBackAtOnce) {
  test_support::FakeClock clock;
  UpdaterState state = pending("0.2.0");
  state.poisoned_versions = {"0.2.0"};
  recording_installer(state);
  save(state);
  guards.alive->store(true);
  run_check();
  UpdaterState after = state::load_updater_state();
  EXPECT_EQ(after.poisoned_versions, std::vector<std::string>{"0.2.0"});  // not twice
  EXPECT_EQ(after.post_update_attempts, 0u);
  EXPECT_EQ(after.rolled_back, true);
  EXPECT_EQ(after.last_result, "unhealthy");
  EXPECT_FALSE(after.pending_version);
  EXPECT_EQ(app.exits, std::vector<int>{0});
  // Polls up to 5 s for the installer's record, which holds the quiet-install argument /S.
  for (int i = 0; i < 500 && read_bytes(record()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_bytes(record()), "/S\n");
}

// Each spoiled case stops the rollback while the version is still poisoned and marked unhealthy;
// the digest comparison is case-sensitive, so capital hex fails.
TEST_F(PostUpdateTest, NoRollBackToAnInstallerThatIsNotTheCommittedOne) {
  test_support::FakeClock clock;
  struct Case {
    const char* what;
    void (*spoil)(UpdaterState& state, const fs::path& installer);
  };
  const Case cases[] = {
      {"digest in capitals",
       [](UpdaterState& state, const fs::path&) {
         for (char& c : *state.last_good_sha256)
           c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }},
      {"no digest", [](UpdaterState& state, const fs::path&) { state.last_good_sha256.reset(); }},
      {"installer gone", [](UpdaterState&, const fs::path& installer) { fs::remove(installer); }},
      {"installer changed",
       [](UpdaterState&, const fs::path& installer) { write_bytes(installer, "#!/bin/sh\n"); }},
  };
  for (const Case& c : cases) {
    UpdaterState state = pending("0.2.0");
    fs::path installer = recording_installer(state);
    c.spoil(state, installer);
    save(state);
    *guards.verdict_taken = false;
    guards.alive->store(true);
    run_check();
    UpdaterState after = state::load_updater_state();
    EXPECT_EQ(after.last_result, "unhealthy") << c.what;
    EXPECT_EQ(after.rolled_back, false) << c.what;
    EXPECT_EQ(after.poisoned_versions, std::vector<std::string>{"0.2.0"}) << c.what;
  }
  EXPECT_TRUE(app.exits.empty());
  // Gives any wrongly started installer time to write its record before checking that none exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(PostUpdateTest, InstallerThatCannotStartLeavesThePlayerRunning) {
  test_support::FakeClock clock;
  UpdaterState state = pending("0.2.0");
  fs::path installer = recording_installer(state);
  // Read and write only, so the installer cannot be executed; the failed start leaves rolled_back
  // false and no exit.
  fs::permissions(installer, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  save(state);
  guards.alive->store(true);
  run_check();
  UpdaterState after = state::load_updater_state();
  EXPECT_EQ(after.rolled_back, false);
  EXPECT_EQ(after.last_result, "unhealthy");
  EXPECT_EQ(after.poisoned_versions, std::vector<std::string>{"0.2.0"});
  EXPECT_TRUE(app.exits.empty());
}

// A check after the verdict is taken, or while healthy, writes nothing, and the healthy path does
// not take the verdict itself.
TEST_F(PostUpdateTest, VerdictTakenOrHealthyMeansNothingIsWritten) {
  test_support::FakeClock clock;
  save(pending("0.2.0", 2));
  std::string before = read_bytes(state_file());
  guards.verdict_taken->store(true);
  run_check();
  EXPECT_EQ(read_bytes(state_file()), before);
  guards.verdict_taken->store(false);
  guards.healthy->store(true);
  run_check();
  EXPECT_EQ(read_bytes(state_file()), before);
  EXPECT_FALSE(guards.verdict_taken->load());
}

TEST_F(PostUpdateTest, UpdateStateReply) {
  // Compared as text: the page gets the keys in this order.
  EXPECT_EQ(get_update_state(app).dump(),
            R"({"pendingVersion":null,"lastResult":null,"rolledBack":null,)"
            R"("currentVersion":"0.2.0"})");
  // Once saved, the reply reflects the pending state, while currentVersion stays the running one.
  save(pending("0.3.0"));
  EXPECT_EQ(get_update_state(app).dump(),
            R"({"pendingVersion":"0.3.0","lastResult":"installing","rolledBack":false,)"
            R"("currentVersion":"0.2.0"})");
}

TEST_F(PostUpdateTest, RunTakesTheOnceGuardAndReportsAMissingPlugin) {
  // A set update_running means another run holds it: the result is a busy status, and the flag is
  // left set.
  guards.update_running->store(true);
  auto busy = run_self_update(app, guards);
  ASSERT_TRUE(busy);
  EXPECT_EQ(update_status_text(busy.value()), R"({"kind":"busy","version":null})");
  EXPECT_TRUE(guards.update_running->load());

  // A run that takes the guard releases it when the updater is unavailable, and the plugin's own
  // error is passed on with the same prefix.
  guards.update_running->store(false);
  auto unavailable = run_self_update(app, guards);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), "updater unavailable: plugin not registered");
  EXPECT_FALSE(guards.update_running->load());
  EXPECT_EQ(check_update_task(app).error(), "updater unavailable: plugin not registered");

  auto availability = std::make_shared<UpdaterAvailability>();
  availability->error = "plugin updater has no configuration";
  app.managed_state().manage(availability);
  EXPECT_EQ(run_self_update(app, guards).error(),
            "updater unavailable: plugin updater has no configuration");
  EXPECT_EQ(check_update_task(app).error(),
            "updater unavailable: plugin updater has no configuration");
  EXPECT_FALSE(guards.update_running->load());
}

}  // namespace
}  // namespace zq::updater
