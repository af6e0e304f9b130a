/*
 * Checks how the health summary is built from two files in the watchdog folder: a recoveries
 * counter and a last-crash record. Each test writes those files through the fixture into a
 * temporary home, then reads them back with health_snapshot or its JSON form. The counter and the
 * record are judged apart, so in these cases damage to one does not hide the other. A record
 * counts only when both its reason and its time parse.
 */
#include "state/health.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.h"

namespace zq::state {
namespace {

namespace fs = std::filesystem;

class HealthTest : public ::testing::Test {
 protected:
  test_support::TempHome home;
  // Creates the watchdog folder first, since each test starts without one; each call replaces the
  // file whole, so the loop below sees only the current case.
  void put(std::string_view name, std::string_view bytes) {
    fs::create_directories(home.watchdog_dir());
    std::ofstream(home.watchdog_dir() / name, std::ios::binary) << bytes;
  }
};

// With neither file present the snapshot is the default one, and the JSON still carries a zero
// counter while leaving out both crash keys.
TEST_F(HealthTest, NoFilesAtAll) {
  EXPECT_EQ(health_snapshot(), HealthSnapshot{});
  EXPECT_EQ(health_json(), R"({"recoveries":0})");
}

TEST_F(HealthTest, CounterAndValidRecord) {
  put("recoveries.txt", "7");
  put("last-crash.json", R"({"what":"player hung - ended and started again","at":1700000000000})");
  EXPECT_EQ(health_json(), R"({"recoveries":7,"lastCrash":"player hung - ended and started again",)"
                           R"("lastCrashAt":1700000000000})");
}

TEST_F(HealthTest, RecordFormsAndDamage) {
  put("recoveries.txt", "3");
  struct Case {
    std::string_view record;
    bool has_crash;
  };
  // The array form [reason, time] and extra keys are accepted. A missing or string time, a
  // repeated key, text after the object, or a byte that is not UTF-8 drops the whole record,
  // reason and time together, while the counter of 3 is still read.
  const Case cases[] = {
      {R"(["player hung - ended and started again",42])", true},
      {R"({"what":"player hung - ended and started again","at":42,"note":"x"})", true},
      {R"({"what":"player hung - ended and started again"})", false},
      {R"({"what":"player hung - ended and started again","at":"42"})", false},
      {R"({"what":"a","what":"player hung - ended and started again","at":42})", false},
      {R"({"what":"player hung - ended and started again","at":42} 1)", false},
      {"{\"what\":\"\xFF\",\"at\":42}", false},
  };
  for (const Case& c : cases) {
    put("last-crash.json", c.record);
    const HealthSnapshot snapshot = health_snapshot();
    EXPECT_EQ(snapshot.recoveries, 3u) << c.record;
    EXPECT_EQ(snapshot.last_crash.has_value(), c.has_crash) << c.record;
    EXPECT_EQ(snapshot.last_crash_at.has_value(), c.has_crash) << c.record;
    if (c.has_crash) {
      EXPECT_EQ(*snapshot.last_crash, "player hung - ended and started again");
      EXPECT_EQ(*snapshot.last_crash_at, 42u);
    } else {
      EXPECT_EQ(health_json(snapshot), R"({"recoveries":3})");
    }
  }
}

// The cut counts code points rather than bytes, so 250 alternating points keep 300 bytes and no
// two-byte sequence is split.
TEST_F(HealthTest, LongReasonIsCutToTwoHundredCodePoints) {
  std::string what;
  for (int n = 0; n < 250; ++n)
    what += n % 2 ? "\xC3\xA9" : "a";  // 250 code points
  put("last-crash.json", "{\"what\":\"" + what + "\",\"at\":1}");
  const HealthSnapshot snapshot = health_snapshot();
  ASSERT_TRUE(snapshot.last_crash);
  EXPECT_EQ(*snapshot.last_crash, what.substr(0, 300));  // 100 one-byte + 100 two-byte
}

// A counter that is not a number reads as zero, yet the record is still used, and the quote in its
// reason is escaped again in the JSON.
TEST_F(HealthTest, DamagedCounterWithValidRecord) {
  put("recoveries.txt", "seven");
  put("last-crash.json", R"({"what":"quote \" inside","at":5})");
  EXPECT_EQ(health_json(), R"({"recoveries":0,"lastCrash":"quote \" inside","lastCrashAt":5})");
}

}  // namespace
}  // namespace zq::state
