/*
 * Tests reading named arguments out of a command call's JSON payload by kind. A required argument
 * yields its value or fails with a reason naming the key and the command in backticks and what was
 * wrong. An optional one treats a missing or null key as absent but fails on a wrong type. A
 * payload of raw bytes fails every read.
 */
#include "shell/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zq::shell {
namespace {

// Every call is named capture_screen, so failure texts can be checked for that name.
CommandCall call_with(const char* payload_json) {
  CommandCall call;
  call.command = "capture_screen";
  call.payload.json = nlohmann::json::parse(payload_json);
  return call;
}

struct RequiredCase {
  const char* payload;
  ArgumentKind kind;
  bool ok;
  const char* reason_part;  // for failures: a piece of the reason
};

class RequiredArgument : public ::testing::TestWithParam<RequiredCase> {};

TEST_P(RequiredArgument, ReadsOrNamesKeyCommandAndReason) {
  const RequiredCase& c = GetParam();
  auto value = read_required_argument(call_with(c.payload), "quality", c.kind);
  ASSERT_EQ(value.ok(), c.ok) << c.payload;
  if (!c.ok) {
    EXPECT_NE(value.error().find("`quality`"), std::string::npos) << value.error();
    EXPECT_NE(value.error().find("`capture_screen`"), std::string::npos) << value.error();
    EXPECT_NE(value.error().find(c.reason_part), std::string::npos) << value.error();
  }
}

// Each row gives the payload, the kind asked for, whether it reads, and a piece the reason must
// contain. whole_u8 takes 0 through 255, so 256, -1 and 50.5 are refused with their value in the
// text. A payload that is null or lacks the key reads as missing, while a key holding null is
// named as null. 18446744073709551615 is the largest uint64 and reads; as a double it rounds to
// 2^64, one past the range, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, RequiredArgument,
    ::testing::Values(
        RequiredCase{R"({"quality":50})", ArgumentKind::whole_u8, true, ""},
        RequiredCase{R"({"quality":0})", ArgumentKind::whole_u8, true, ""},
        RequiredCase{R"({"quality":255})", ArgumentKind::whole_u8, true, ""},
        RequiredCase{R"({})", ArgumentKind::whole_u8, false, "missing"},
        RequiredCase{R"(null)", ArgumentKind::whole_u8, false, "missing"},
        RequiredCase{R"({"quality":null})", ArgumentKind::whole_u8, false, "null"},
        RequiredCase{R"({"quality":256})", ArgumentKind::whole_u8, false, "256"},
        RequiredCase{R"({"quality":-1})", ArgumentKind::whole_u8, false, "-1"},
        RequiredCase{R"({"quality":50.5})", ArgumentKind::whole_u8, false, "50.5"},
        RequiredCase{R"({"quality":"50"})", ArgumentKind::whole_u8, false, "a string"},
        RequiredCase{R"({"quality":true})", ArgumentKind::whole_u8, false, "a boolean"},
        RequiredCase{R"([50])", ArgumentKind::whole_u8, false, "not a JSON object"},
        RequiredCase{R"({"quality":"x"})", ArgumentKind::text, true, ""},
        RequiredCase{R"({"quality":1})", ArgumentKind::text, false, "expected a string"},
        RequiredCase{R"({"quality":18446744073709551615})", ArgumentKind::whole_u64, true, ""},
        RequiredCase{R"({"quality":1.8446744073709552e19})", ArgumentKind::whole_u64, false,
                     "0 to 18446744073709551615"},
        RequiredCase{R"({"quality":1e3})", ArgumentKind::whole_u64, true, ""},
        RequiredCase{R"({"quality":2.5})", ArgumentKind::number, true, ""},
        RequiredCase{R"({"quality":"2.5"})", ArgumentKind::number, false, "expected a number"},
        RequiredCase{R"({"quality":"true"})", ArgumentKind::boolean, false, "expected a boolean"}));

TEST(RequiredArgumentValue, CarriesTheValue) {
  EXPECT_EQ(
      read_required_argument(call_with(R"({"quality":255})"), "quality", ArgumentKind::whole_u8)
          .value()
          .whole,
      255u);
  // 1e3 is written as a floating-point number, yet it reads as the whole 1000 since it has no
  // fraction.
  EXPECT_EQ(
      read_required_argument(call_with(R"({"quality":1e3})"), "quality", ArgumentKind::whole_u64)
          .value()
          .whole,
      1000u);
  EXPECT_EQ(read_required_argument(call_with(R"({"quality":"id"})"), "quality", ArgumentKind::text)
                .value()
                .text,
            "id");
}

TEST(OptionalArgument, MissingOrNullIsAbsentWrongTypeIsAnError) {
  auto missing = read_optional_argument(call_with("{}"), "multiItem", ArgumentKind::boolean);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value().has_value());
  auto null = read_optional_argument(call_with(R"({"multiItem":null})"), "multiItem",
                                     ArgumentKind::boolean);
  ASSERT_TRUE(null.ok());
  EXPECT_FALSE(null.value().has_value());
  auto given = read_optional_argument(call_with(R"({"multiItem":true})"), "multiItem",
                                      ArgumentKind::boolean);
  ASSERT_TRUE(given.ok());
  EXPECT_TRUE(given.value()->boolean);
  // A string where a boolean is expected is an error even for an optional argument, and it names
  // the key.
  auto wrong = read_optional_argument(call_with(R"({"multiItem":"yes"})"), "multiItem",
                                      ArgumentKind::boolean);
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().find("`multiItem`"), std::string::npos);
}

TEST(ArgumentReader, BytesPayloadFailsEveryArgument) {
  CommandCall call;
  call.command = "set_device_id";
  // A payload flagged as bytes carries no JSON, so the reason names raw bytes and the command
  // instead of a type.
  call.payload.is_bytes = true;
  call.payload.bytes = "\x01\x02";
  auto required = read_required_argument(call, "id", ArgumentKind::text);
  ASSERT_FALSE(required.ok());
  EXPECT_NE(required.error().find("raw bytes"), std::string::npos);
  EXPECT_NE(required.error().find("`set_device_id`"), std::string::npos);
  EXPECT_FALSE(read_optional_argument(call, "id", ArgumentKind::text).ok());
}

}  // namespace
}  // namespace zq::shell
