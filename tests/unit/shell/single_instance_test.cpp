#include "shell/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/temp_home.h"

namespace zq::shell {
namespace {

TEST(SingleInstance, ALaterStartHandsItsArgumentsAndFolderToTheRunningOne) {
  test_support::TempHome home;
  std::unique_ptr<SingleInstance> first;
  auto claimed = SingleInstance::claim_or_hand_over("com.example.test", {}, first);
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  ASSERT_EQ(claimed.value(), SingleInstance::Outcome::claimed);
  EXPECT_TRUE(std::filesystem::exists(home.runtime_dir() / "com.example.test.sock"));

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<SecondStart> received;
  std::thread::id received_on;
  first->listen([&](SecondStart start) {
    received = std::move(start);
    received_on = std::this_thread::get_id();
    g_main_loop_quit(loop);
  });

  std::optional<SingleInstance::Outcome> second_outcome;
  std::thread second([&] {
    std::unique_ptr<SingleInstance> none;
    SecondStart start{{"--kiosk", "x=\xff"}, "/some/where"};
    auto outcome = SingleInstance::claim_or_hand_over("com.example.test", start, none);
    if (outcome)
      second_outcome = outcome.value();
    EXPECT_EQ(none, nullptr);
  });
  guint timeout = g_timeout_add_seconds(
      10,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_source_remove(timeout);
  second.join();
  g_main_loop_unref(loop);

  ASSERT_EQ(second_outcome, SingleInstance::Outcome::handed_over);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->working_directory, "/some/where");
  // Bytes that are not UTF-8 arrive replaced, never lost.
  EXPECT_EQ(received->arguments, (std::vector<std::string>{"--kiosk", "x=\xEF\xBF\xBD"}));
  EXPECT_EQ(received_on, std::this_thread::get_id());
}

TEST(SingleInstance, ReleasedClaimCanBeTakenAgainAndStaleSocketIsReplaced) {
  test_support::TempHome home;
  std::unique_ptr<SingleInstance> first;
  ASSERT_EQ(SingleInstance::claim_or_hand_over("com.example.test", {}, first).value(),
            SingleInstance::Outcome::claimed);
  first->release();
  std::unique_ptr<SingleInstance> next;
  ASSERT_EQ(SingleInstance::claim_or_hand_over("com.example.test", {}, next).value(),
            SingleInstance::Outcome::claimed);
  next.reset();
  // A socket file left by an instance that died is not a running instance.
  std::filesystem::path stale = home.runtime_dir() / "com.example.test.sock";
  { std::ofstream(stale) << "left over"; }
  std::unique_ptr<SingleInstance> after_crash;
  EXPECT_EQ(SingleInstance::claim_or_hand_over("com.example.test", {}, after_crash).value(),
            SingleInstance::Outcome::claimed);
}

TEST(SingleInstance, FallsBackToAPrivateFolderWithoutARuntimeDir) {
  test_support::TempHome home;
  platform::unset_environment("XDG_RUNTIME_DIR");
  auto folder = single_instance_dir();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value().parent_path(), home.tmp());
  auto status = std::filesystem::status(folder.value());
  EXPECT_EQ(status.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  // Someone else's (here: an open) folder in its place is refused.
  std::filesystem::permissions(folder.value(), std::filesystem::perms::all);
  EXPECT_FALSE(single_instance_dir().ok());
}

}  // namespace
}  // namespace zq::shell
