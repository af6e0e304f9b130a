#include "channel/silence.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zq::channel {
namespace {

using test_support::read_bytes;
using test_support::TempHome;
using test_support::write_bytes;

constexpr std::uint64_t t0 = 1'700'000'000'000;

TEST(Silence, Beating) {
  EXPECT_FALSE(page_is_beating(0, t0));
  EXPECT_TRUE(page_is_beating(t0 - 59'999, t0));
  EXPECT_FALSE(page_is_beating(t0 - 60'000, t0));
  EXPECT_TRUE(page_is_beating(t0 + 5'000, t0));  // stamped in the future: the clock went back
}

TEST(Silence, SinceRules) {
  struct Case {
    Silence previous;
    bool beating;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {{0, 0, 0}, false, t0},                                      // first pass ever, silent
      {{0, 0, 0}, true, 0},                                        // first pass ever, beating
      {{t0 - 900, t0 + 10, 0}, false, t0},                         // previous pass in the future
      {{t0 - 300'000, t0 - 300'000, 0}, true, 0},                  // beating again
      {{t0 - 300'000, t0 - 300'000, 0}, false, t0 - 300'000},      // silence goes on
      {{0, t0 - 300'000, 0}, false, t0},                           // silence begins
      {{t0 - 3'600'000, t0 - 900'000, 0}, false, t0},              // stopped for 15 minutes
      {{t0 - 3'600'000, t0 - 600'000, 0}, false, t0 - 3'600'000},  // exactly ten minutes: goes on
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_since(c.previous, c.beating, t0), c.expected)
        << silence_json(c.previous) << " beating " << c.beating;
  }
}

TEST(Silence, CheckDueAtMostOnceInSixHours) {
  EXPECT_FALSE(silence_check_due({0, t0, 0}, t0));
  EXPECT_FALSE(silence_check_due({t0 - 1'799'999, t0, 0}, t0));
  EXPECT_TRUE(silence_check_due({t0 - 1'800'000, t0, 0}, t0));
  EXPECT_FALSE(silence_check_due({t0 - 9'000'000, t0, t0 - 21'599'999}, t0));
  EXPECT_TRUE(silence_check_due({t0 - 9'000'000, t0, t0 - 21'600'000}, t0));
  EXPECT_FALSE(silence_check_due({t0 - 9'000'000, t0, t0}, t0));
  EXPECT_TRUE(silence_check_due({t0 - 9'000'000, t0, t0 + 1}, t0));  // `updated` in the future
}

TEST(Silence, FileForm) {
  TempHome home;
  EXPECT_EQ(load_silence(), Silence{});
  save_silence({1, 2, 3});  // no watchdog folder: nothing written, nothing created
  EXPECT_FALSE(std::filesystem::exists(home.watchdog_dir()));
  std::filesystem::create_directories(home.watchdog_dir());
  save_silence({1, 2, 3});
  EXPECT_EQ(read_bytes(home.watchdog_dir() / "page-silence.json"),
            R"({"since":1,"seen":2,"updated":3})");
  EXPECT_EQ(load_silence(), (Silence{1, 2, 3}));
  EXPECT_EQ(parse_silence(R"( {"seen":2,"since":1,"x":[]} )"), (Silence{1, 2, 0}));
  for (const char* bad : {R"({"since":1})", R"({"since":1,"seen":-2})", R"({"since":1,"seen":2.5})",
                          R"({"since":1,"seen":2,"seen":3})",
                          R"({"since":1,"seen":2,"updated":null})", R"([1,2,3])", "{", ""}) {
    EXPECT_EQ(parse_silence(bad), Silence{}) << bad;
  }
  write_bytes(home.watchdog_dir() / "page-silence.json", "not json");
  EXPECT_EQ(load_silence(), Silence{});
}

}  // namespace
}  // namespace zq::channel
