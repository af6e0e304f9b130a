/*
 * Tests the liveness record, a small JSON file holding a process id and a millisecond stamp: the
 * writer's exact compact form, the round trip through the reader, and which texts the parser
 * accepts. write_liveness takes the id from the running process and the stamp from the clock that
 * the fake replaces. It writes only into a watchdog folder that already exists and never creates
 * it.
 */
#include "state/liveness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace zq::state {
namespace {

namespace fs = std::filesystem;

class LivenessTest : public ::testing::Test {
 protected:
  test_support::TempHome home;
  // The folder is not created here, so tests that write successfully must create it first.
  fs::path path = home.watchdog_dir() / "liveness.json";
};

TEST_F(LivenessTest, WritesCompactRecordAndReadsItBack) {
  fs::create_directories(home.watchdog_dir());
  ASSERT_TRUE(write_liveness_record(path, 1'700'000'000'000, 4242));
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_EQ(content.str(), R"({"pid":4242,"ts":1700000000000})");
  EXPECT_EQ(read_liveness_record(path), (LivenessRecord{4242, 1'700'000'000'000}));
}

TEST_F(LivenessTest, WriteLivenessUsesThisProcessAndTheClock) {
  test_support::FakeClock clock;
  clock.set_now_ms(123'456);
  write_liveness();  // the folder does not exist yet: nothing is written
  EXPECT_FALSE(fs::exists(home.watchdog_dir()));
  fs::create_directories(home.watchdog_dir());
  write_liveness();
  EXPECT_EQ(read_liveness_record(path), (LivenessRecord{platform::current_process_id(), 123'456}));
}

// The folder is still absent here, so the write fails and hands back a non-empty error text.
TEST_F(LivenessTest, WriteFailureIsHandedBack) {
  Status written = write_liveness_record(path, 1, 1);
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
}

TEST_F(LivenessTest, ReaderNeedsBothKeysWithTheirRanges) {
  struct Case {
    std::string_view text;
    std::optional<LivenessRecord> record;
  };
  // Keys may come in any order and extra keys are ignored, and a two-element array stands for pid
  // then ts. pid is limited to 32 bits and ts to 64. A value one past the pid limit, a missing,
  // null or repeated key, a short array or trailing text gives no record.
  const Case cases[] = {
      {R"({"pid":1,"ts":2})", LivenessRecord{1, 2}},
      {R"({"ts":2,"pid":1,"other":true})", LivenessRecord{1, 2}},
      {R"([1,2])", LivenessRecord{1, 2}},
      {R"({"pid":4294967295,"ts":18446744073709551615})",
       LivenessRecord{4294967295u, 18446744073709551615ull}},
      {R"({"pid":4294967296,"ts":2})", std::nullopt},
      {R"({"pid":1})", std::nullopt},
      {R"({"ts":2})", std::nullopt},
      {R"({"pid":null,"ts":2})", std::nullopt},
      {R"({"pid":1,"ts":2,"ts":3})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"pid":1,"ts":2} x)", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_liveness_record(c.text), c.record) << c.text;
  // A file that does not exist reads as no record.
  EXPECT_EQ(read_liveness_record(path), std::nullopt);
}

}  // namespace
}  // namespace zq::state
