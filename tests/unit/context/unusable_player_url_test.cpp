// A player page address that makes no pattern leaves the remote context out: the context is
// still built, and no remote page may call anything while embedded pages keep their grants.
#include <gtest/gtest.h>

#include "lib/app_context.h"
#include "support/temp_home.h"

namespace zq::lib {
namespace {

TEST(UnusablePlayerUrl, NoRemotePageMayCallAndTheReasonIsKept) {
  test_support::TempHome home;
  AppContext context = build_app_context();
  ASSERT_TRUE(context.player_pattern_error.has_value());
  EXPECT_NE(context.player_pattern_error->find("user information"), std::string::npos);
  EXPECT_EQ(context.acl.allowed.size(), 111u);
  for (const auto& [command, grants] : context.acl.allowed) {
    ASSERT_EQ(grants.size(), 1u) << command;
    EXPECT_TRUE(grants[0].context.local);
  }
  for (std::string_view address :
       {"https://player.zandrelquove.example/", "https://someone@player.zandrelquove.example/"})
    EXPECT_FALSE(shell::is_command_allowed(context.acl, "report_liveness", "main", "main",
                                           shell::CallingPage{false, std::string(address)}));
  EXPECT_TRUE(shell::is_command_allowed(context.acl, "report_liveness", "main", "main",
                                        shell::CallingPage{true, ""}));
}

}  // namespace
}  // namespace zq::lib
