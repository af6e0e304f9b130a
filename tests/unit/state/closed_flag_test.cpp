/*
 * Tests the closed-flag format. serialize_closed_flag writes compact JSON with closedAt and, only
 * when set and non-zero, logonTime. parse_closed_flag accepts that object or a one- or two-element
 * array. read_closed_flag reads the same text back from a file and gives nullopt when the file is
 * missing.
 */
#include "state/closed_flag.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.h"

namespace zq::state {
namespace {

TEST(ClosedFlag, CompactFormLeavesOutAnAbsentOrZeroLogonTime) {
  // A zero logonTime is left out just like an absent one, while a negative value is kept.
  EXPECT_EQ(serialize_closed_flag({1'700'000'000'000, 133'485'408'000'000'000}),
            R"({"closedAt":1700000000000,"logonTime":133485408000000000})");
  EXPECT_EQ(serialize_closed_flag({5, std::nullopt}), R"({"closedAt":5})");
  EXPECT_EQ(serialize_closed_flag({5, 0}), R"({"closedAt":5})");
  EXPECT_EQ(serialize_closed_flag({5, -1}), R"({"closedAt":5,"logonTime":-1})");
}

TEST(ClosedFlag, ReaderNeedsClosedAtAndTakesASignedLogonTime) {
  struct Case {
    std::string_view text;
    std::optional<ClosedFlag> flag;
  };
  // closedAt is required and must not be negative. logonTime must be a signed 64-bit integer:
  // INT64_MAX is accepted, one more is rejected, and so are fractions. Duplicate keys, text after
  // the object, and an empty array make the whole input invalid.
  const Case cases[] = {
      {R"({"closedAt":5,"logonTime":7})", ClosedFlag{5, 7}},
      {R"({"closedAt":5})", ClosedFlag{5, std::nullopt}},
      {R"({"closedAt":5,"logonTime":null})", ClosedFlag{5, std::nullopt}},
      {R"({"closedAt":5,"logonTime":-7})", ClosedFlag{5, -7}},
      {R"({"closedAt":5,"logonTime":9223372036854775807})", ClosedFlag{5, INT64_MAX}},
      {R"([5,7])", ClosedFlag{5, 7}},
      {R"([5])", ClosedFlag{5, std::nullopt}},
      {R"({"closedAt":5,"logonTime":9223372036854775808})", std::nullopt},
      {R"({"closedAt":5,"logonTime":1.5})", std::nullopt},
      {R"({"logonTime":7})", std::nullopt},
      {R"({"closedAt":-5})", std::nullopt},
      {R"({"closedAt":5,"closedAt":5})", std::nullopt},
      {R"({"closedAt":5}{})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_closed_flag(c.text), c.flag) << c.text;
}

TEST(ClosedFlag, FileRoundTrip) {
  test_support::TempHome home;
  const std::filesystem::path path = home.root() / "closed.json";
  // The file does not exist yet, so the reader returns nullopt rather than an error.
  EXPECT_EQ(read_closed_flag(path), std::nullopt);
  const ClosedFlag flag{123, 456};
  // The file is written through the serializer, so the read checks a true round trip.
  std::ofstream(path, std::ios::binary) << serialize_closed_flag(flag);
  EXPECT_EQ(read_closed_flag(path), flag);
}

}  // namespace
}  // namespace zq::state
