/*
 * Checks that environment reads tell apart three cases: a variable that is not set, one whose
 * bytes are not valid UTF-8, and one holding text, including the empty string. It also checks that
 * is_valid_utf8 accepts well-formed sequences up to U+10FFFF and refuses overlong forms,
 * surrogates, values past U+10FFFF, and truncated or stray bytes.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

namespace zq::platform {
namespace {

TEST(Environment, TellsNotSetFromNotUnicodeFromText) {
  unset_environment("ZQ_TEST_VALUE");
  EXPECT_EQ(read_environment("ZQ_TEST_VALUE").kind, EnvironmentValue::Kind::not_set);
  EXPECT_EQ(read_environment_bytes("ZQ_TEST_VALUE"), std::nullopt);

  set_environment("ZQ_TEST_VALUE", "caf\xC3\xA9");
  EnvironmentValue value = read_environment("ZQ_TEST_VALUE");
  EXPECT_TRUE(value.is_text());
  EXPECT_EQ(value.text, "caf\xC3\xA9");

  set_environment("ZQ_TEST_VALUE", "");
  EXPECT_TRUE(read_environment("ZQ_TEST_VALUE").is_text());
  EXPECT_EQ(read_environment("ZQ_TEST_VALUE").text, "");

  // A value that is not Unicode still yields its raw bytes through read_environment_bytes, while
  // read_environment reports only its kind.
  set_environment("ZQ_TEST_VALUE", "bad\xFF");
  EXPECT_EQ(read_environment("ZQ_TEST_VALUE").kind, EnvironmentValue::Kind::not_unicode);
  EXPECT_EQ(read_environment_bytes("ZQ_TEST_VALUE"), "bad\xFF");
  unset_environment("ZQ_TEST_VALUE");
}

TEST(IsValidUtf8, RefusesOverlongsSurrogatesAndOutOfRange) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"ascii", true},
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xEF\xBB\xBF", true},      // a byte-order mark is a character
      {"\xC0\x80", false},
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xED\xA0\x80", false},
      {"\xED\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},
      {"\xC3", false},
      {"\xE2\x82", false},
      {"\xE2\x28\xA1", false},
  };
  for (const Case& c : cases) {
    // The bytes are printed escaped in a failure, since raw invalid bytes would not show readably.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace zq::platform
