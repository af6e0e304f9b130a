// A player whose built-in address does not parse: setup ends the start with the address in the
// message, after the earlier steps and before any window, and the process ends abnormally.
#include <gtest/gtest.h>

#include "e2e/player/player_fixture.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

TEST(PlayerBadAddress, SetupEndsTheStartNamingTheAddress) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  const std::filesystem::path errors = home.tmp() / "player.err";
  auto player = ChildProcess::start(ZQ_TEST_PLAYER, {}, {}, errors.string());
  ASSERT_TRUE(player);
  std::optional<int> code = player->wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value()) << "the player kept running";
  EXPECT_EQ(*code, -SIGABRT);
  EXPECT_NE(read_bytes(errors).find("error while running ZandrelQuove Player shell: "
                                    "invalid ZANDRELQUOVE_PLAYER_URL: " ZQ_BAD_ADDRESS "\n"),
            std::string::npos)
      << read_bytes(errors);
  // The steps before the address ran: the record for the supervisor and start at logon.
  EXPECT_TRUE(std::filesystem::exists(home.watchdog_dir() / "player.json"));
  EXPECT_TRUE(std::filesystem::exists(home.config_home() / "autostart" /
                                      "com.zandrelquove.player.desktop"));
}

}  // namespace
}  // namespace zq::test_support
