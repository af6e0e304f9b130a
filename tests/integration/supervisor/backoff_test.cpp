#include "supervisor_fixture.h"

namespace zq::test_support {
namespace {

class Backoff : public SupervisorFixture {};

TEST_F(Backoff, RapidRestartsDoubleThePause) {
  set_setting("CHECK_INTERVAL", 1);
  set_mode("exit 0");  // every start ends at once
  start_supervisor();
  ASSERT_TRUE(wait_for_log("rapid restart #1; backing off 2s", 1, std::chrono::seconds(10)));
  ASSERT_TRUE(wait_for_log("rapid restart #2; backing off 4s", 1, std::chrono::seconds(10)));
  EXPECT_EQ(log_count("rapid restart #3"), 0u);
  EXPECT_TRUE(wait_for_starts(3));  // the third start, after the second back-off line
  EXPECT_EQ(recoveries(), 0u);
}

}  // namespace
}  // namespace zq::test_support
