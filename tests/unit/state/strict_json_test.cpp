/*
 * Tests the strict JSON layer that the state-file readers share. parse_strict_json accepts one
 * JSON value with only JSON white space around it and refuses repeated keys at any depth. It
 * checks nesting depth before parsing, and its two-argument form returns either the parser's
 * message or the caller's text. json_u64, json_u32 and json_i64 take whole numbers out of parsed
 * values. record_fields maps an object or a positional array onto a fixed field list,
 * optional_field turns null or absence into no value, and json_quoted and pretty_object cover
 * writing.
 */
#include "state/strict_json.h"

#include <gtest/gtest.h>

#include "state/recovery.h"
#include "state/updater_state.h"

namespace zq::state {
namespace {

TEST(ParseStrictJson, AcceptsOneValueSurroundedByJsonWhiteSpace) {
  // The last value has more digits than any 64-bit type holds, yet it still parses; only the
  // number readers refuse such a value.
  const std::string_view valid[] = {
      "{}",
      "[]",
      " \t\r\n{\"a\":1} \t\r\n",
      "null",
      "\"text\"",
      "{\"a\":{\"b\":1},\"c\":{\"b\":2}}",
      "{\"a\":[{\"k\":1},{\"k\":2}]}",  // the same key in sibling objects is no repetition
      "{\"big\":123456789012345678901234567890}",
  };
  for (std::string_view text : valid)
    EXPECT_TRUE(parse_strict_json(text)) << text;
}

TEST(ParseStrictJson, RefusesRepeatedKeysTrailingTextAndNonJsonSpace) {
  // Refused are empty or blank text, a repeated key at any depth including inside an array, two
  // values, stray text or \v after the value, a no-break space, a BOM, a trailing comma, a
  // comment, single quotes, a leading zero, an invalid UTF-8 byte in a string, and a number too
  // large for a double.
  const std::string_view invalid[] = {
      "",
      "   ",
      "{\"a\":1,\"a\":1}",
      "{\"x\":{\"a\":1,\"a\":2}}",  // repeated inside a nested object
      "[{\"a\":1,\"a\":2}]",
      "{\"a\":1} {\"a\":1}",
      "{\"a\":1}x",
      "{\"a\":1}\v",
      "{\"a\":1}\xC2\xA0",      // no-break space is not JSON white space
      "\xEF\xBB\xBF{\"a\":1}",  // byte-order mark
      "{\"a\":1,}",
      "{\"a\":1 /* comment */}",
      "{'a':1}",
      "{\"a\":01}",
      "{\"a\":\"\xFF\"}",
      "{\"a\":1e400}",
  };
  // The std::string copy lets PrintToString show the bytes escaped.
  for (std::string_view text : invalid) {
    EXPECT_FALSE(parse_strict_json(text)) << ::testing::PrintToString(std::string(text));
  }
}

TEST(ParseStrictJson, ExplainedFormGivesTheReadersTextOrTheCallersForWhatTheReaderTakes) {
  // With the explanation argument, valid text still yields the parsed value itself.
  Result<nlohmann::json> valid = parse_strict_json("{\"a\":1}", "repeated");
  ASSERT_TRUE(valid) << valid.error();
  EXPECT_EQ(valid.value(), nlohmann::json({{"a", 1}}));
  Result<nlohmann::json> broken = parse_strict_json("{\"a\":1,}", "repeated");
  ASSERT_FALSE(broken);
  // A syntax error keeps the parser's own message, checked only by its parse error substring.
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
  // A repeated key and a leading BOM are refused by the strict layer, not by the parser, so they
  // report the caller's text.
  EXPECT_EQ(parse_strict_json("{\"a\":1,\"a\":2}", "repeated").error(), "repeated");
  EXPECT_EQ(parse_strict_json("\xEF\xBB\xBF{\"a\":1}", "repeated").error(), "repeated");
}

TEST(ParseStrictJson, RefusesNestingDeeperThanTheLimitBeforeParsing) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Exactly json_depth_limit levels must pass and one more must fail, so the limit is inclusive.
  EXPECT_TRUE(parse_strict_json(nested(json_depth_limit)));
  EXPECT_FALSE(parse_strict_json(nested(json_depth_limit + 1)));
  // The loop runs from 0 through the limit inclusive, so objects opens json_depth_limit + 1 nested
  // objects around a 1 and then closes them all.
  std::string objects;
  for (std::size_t level = 0; level <= json_depth_limit; ++level)
    objects += "{\"a\":";
  objects += "1" + std::string(json_depth_limit + 1, '}');
  EXPECT_FALSE(parse_strict_json(objects));
  // Deep enough to overflow any stack that recursed once per level.
  const std::string hostile = nested(1'000'000);
  EXPECT_FALSE(parse_strict_json(hostile));
  // Even with an explanation argument, the depth error is reported in its own words rather than
  // the caller's text, and the expected message names the limit as 128.
  Result<nlohmann::json> explained = parse_strict_json(hostile, "repeated");
  ASSERT_FALSE(explained);
  EXPECT_EQ(explained.error(), "JSON nested deeper than 128 levels");
}

TEST(JsonNumbers, TakeOnlyWholeNumbersWrittenWithoutFractionOrExponent) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
    std::optional<std::int64_t> i64;
  };
  // Each row gives what all three readers expect for one text. The edges are exact: 4294967295 is
  // the last uint32_t, 9223372036854775807 the last int64_t and 18446744073709551615 the last
  // uint64_t. -0 is only the int64_t 0. Any fraction or exponent, even 1.0 and 1E0, and any
  // non-number is refused by all three.
  const Case cases[] = {
      {"0", 0, 0u, 0},
      {"42", 42, 42u, 42},
      {"4294967295", 4294967295ull, 4294967295u, 4294967295ll},
      {"4294967296", 4294967296ull, std::nullopt, 4294967296ll},
      {"9223372036854775807", 9223372036854775807ull, std::nullopt, 9223372036854775807ll},
      {"9223372036854775808", 9223372036854775808ull, std::nullopt, std::nullopt},
      {"18446744073709551615", 18446744073709551615ull, std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt, -1},
      {"-9223372036854775808", std::nullopt, std::nullopt, INT64_MIN},
      {"-0", std::nullopt, std::nullopt, 0},
      {"1.0", std::nullopt, std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt},
      {"1E0", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
      {"\"7\"", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<nlohmann::json> value = parse_strict_json(c.text);
    // Every row is valid JSON, so only the readers decide each result.
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(json_u64(*value), c.u64) << c.text;
    EXPECT_EQ(json_u32(*value), c.u32) << c.text;
    EXPECT_EQ(json_i64(*value), c.i64) << c.text;
  }
}

TEST(RecordFields, ObjectFormMatchesKeysExactlyAndSkipsUnknownOnes) {
  auto value = parse_strict_json(R"({"Pid":1,"ts":2,"extra":{"deep":[1,2,{"x":null}]}})");
  ASSERT_TRUE(value);
  // In object form keys are matched exactly, so Pid does not fill pid and slot 0 stays null. The
  // nested extra member is skipped, and a missing key does not make the object invalid.
  auto fields = record_fields(*value, {"pid", "ts"}, 2);
  ASSERT_TRUE(fields);
  EXPECT_EQ((*fields)[0], nullptr);  // letter case matters
  ASSERT_NE((*fields)[1], nullptr);
  EXPECT_EQ(json_u64(*(*fields)[1]), 2u);
}

TEST(RecordFields, ArrayFormTakesValuesInFieldOrderWithinItsLengths) {
  struct Case {
    std::string_view text;
    bool valid;
    std::size_t present;
  };
  // With three fields and 2 as the last argument, arrays of two or three elements are taken, and
  // shorter or longer arrays and non-containers are refused. A missing trailing position comes
  // back as a null pointer, which is counted here as not present.
  const Case cases[] = {
      {"[1,2,3]", true, 3}, {"[1,2]", true, 2}, {"[1]", false, 0},   {"[1,2,3,4]", false, 0},
      {"[]", false, 0},     {"7", false, 0},    {"\"a\"", false, 0}, {"null", false, 0},
  };
  for (const Case& c : cases) {
    auto value = parse_strict_json(c.text);
    ASSERT_TRUE(value) << c.text;
    auto fields = record_fields(*value, {"a", "b", "c"}, 2);
    ASSERT_EQ(fields.has_value(), c.valid) << c.text;
    if (!fields)
      continue;
    std::size_t present = 0;
    for (const nlohmann::json* field : *fields)
      present += field != nullptr;
    EXPECT_EQ(present, c.present) << c.text;
    // Every accepted case has 1 in its first position.
    EXPECT_EQ(json_u64(*(*fields)[0]), 1u);
  }
}

// The record readers of the state files: an unknown member is skipped with its value, whatever
// valid JSON it holds and however often it appears, so that the known members are kept.
TEST(RecordValues, UnknownMembersAreSkippedWhateverValidJsonTheyHold) {
  // Several of these values, such as the repeated key, 1e400 and the 100,000-deep nesting, are
  // refused by parse_strict_json as whole documents. The record readers must therefore skip
  // unknown values without applying those rules.
  const std::string unknown_values[] = {
      R"({"a":1,"a":2})",
      R"({"x":{"x":[{"k":1,"k":2}],"x":null}})",
      "1e400",
      "-1e-400",
      "123456789012345678901234567890",
      "-0",
      "0.5E+3",
      R"("\ud800 lone surrogate")",
      R"("\u00e9 \n \" \\ \/ \b \f \r \t")",
      "\"\xC3\xA9 \xF0\x9F\x98\x80\"",
      std::string(100'000, '[') + std::string(100'000, ']'),
      R"([[],{},[{}],{"":[]}])",
      "true",
      "false",
      "null",
      R"("")",
      " \t\r\n 7 \t\r\n ",
  };
  // kept is what every round must produce: the two known members set, everything else at its
  // default.
  UpdaterState kept;
  kept.pending_version = "0.2.0";
  kept.poisoned_versions = {"0.1.8"};
  for (const std::string& value : unknown_values) {
    // Twice under one name, once under a name spelled with an escape.
    const std::string state = R"({"comment":)" + value + R"(,"pendingVersion":"0.2.0","comment":)" +
                              value + R"(,"poisonedVersions":["0.1.8"],"\u0063omment":)" + value +
                              "}";
    // Only the first 60 characters are printed, so the deep array cannot flood a failure message.
    EXPECT_EQ(parse_updater_state(state), kept) << value.substr(0, 60);
    // The crash record gets the same treatment, with note appearing twice.
    const std::string crash =
        R"({"what":"player hung","note":)" + value + R"(,"at":42,"note":)" + value + "}";
    EXPECT_EQ(parse_last_crash(crash), (LastCrash{"player hung", 42})) << value.substr(0, 60);
  }
}

TEST(RecordValues, TextThatIsNotJsonAnywhereMakesTheWholeRecordInvalid) {
  // Each text breaks the JSON grammar: leading zeros, bare dots, an empty exponent, a lone or plus
  // sign, hex, truncated literals, NaN, Infinity, bad commas, unquoted or valueless keys, single
  // quotes, a raw tab in a string, bad escapes, an unterminated string, unbalanced brackets,
  // nothing at all, and a comment.
  const std::string_view not_json[] = {
      "01",
      "1.",
      ".5",
      "1e",
      "-",
      "+1",
      "0x10",
      "tru",
      "nul",
      "NaN",
      "Infinity",
      "[1,]",
      "[1 2]",
      R"({"a":1,})",
      "{a:1}",
      R"({"a"})",
      R"({"a":1 "b":2})",
      "'x'",
      "\"tab\there\"",
      R"("\x")",
      R"("\u12")",
      "\"unterminated",
      "[",
      "]",
      "{",
      "",
      "/*c*/1",
  };
  for (std::string_view value : not_json) {
    // Even as the value of an unknown member, such text makes the whole record read as nothing.
    const std::string state = R"({"pendingVersion":"0.2.0","comment":)" + std::string(value) + "}";
    EXPECT_EQ(parse_updater_state(state), std::nullopt) << value;
    const std::string crash = R"({"what":"player hung","at":42,"note":)" + std::string(value) + "}";
    EXPECT_EQ(parse_last_crash(crash), std::nullopt) << value;
  }
}

TEST(RecordValues, KnownKeysCountOnceHoweverTheyAreSpelled) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"\u0070endingVersion":"0.2.0"})", true},
      {R"({ "pendingVersion" : "0.2.0" , "x" : 1 })", true},
      {R"([null,null,null,"0.2.0",null,null])", true},
      {R"({"pendingVersion":"0.2.0","pendingVersion":"0.2.0"})", false},
      {R"({"pendingVersion":"0.2.0","\u0070endingVersion":"0.2.0"})", false},
      {R"({"pendingVersion":null,"pendingVersion":"0.2.0"})", false},
      {R"({"pendingVersion":"0.2.0","poisonedVersions":[{"a":1,"a":2}]})", false},
      {R"({"pendingVersion":"0.2.0","postUpdateAttempts":1e400})", false},
      {R"({"pendingVersion":"0.2.0",})", false},
      {R"({,"pendingVersion":"0.2.0"})", false},
      {R"({"pendingVersion" "0.2.0"})", false},
      {R"({"pendingVersion":"0.2.0"}})", false},
      {R"([null,null,null,"0.2.0",null,null,0,[],])", false},
      {"\xEF\xBB\xBF{\"pendingVersion\":\"0.2.0\"}", false},
  };
  for (const Case& c : cases) {
    std::optional<UpdaterState> state = parse_updater_state(c.text);
    EXPECT_EQ(state.has_value(), c.valid) << c.text;
    if (state) {
      EXPECT_EQ(state->pending_version, "0.2.0") << c.text;
    }
  }
}

TEST(OptionalField, NullAndAbsenceAreNoValueAndOtherTypesAreInvalid) {
  // Each key exists, so the non-const operator[] calls below find members rather than adding them.
  auto value = parse_strict_json(R"({"n":null,"v":5,"s":"5"})");
  ASSERT_TRUE(value);
  auto read = [](const nlohmann::json& field) { return json_u32(field); };
  using Field = std::optional<std::optional<std::uint32_t>>;
  const Field no_value{std::optional<std::uint32_t>{}};
  // The inner optional is empty for a null pointer and for JSON null, and the outer one is empty
  // only when the field holds a type the reader refuses.
  EXPECT_EQ(optional_field<std::uint32_t>(nullptr, read), no_value);
  EXPECT_EQ(optional_field<std::uint32_t>(&(*value)["n"], read), no_value);
  EXPECT_EQ(optional_field<std::uint32_t>(&(*value)["v"], read), Field{5u});
  EXPECT_EQ(optional_field<std::uint32_t>(&(*value)["s"], read), Field{});
}

TEST(JsonWriting, EscapesLikeTheStandardWriterAndIndentsByTwo) {
  EXPECT_EQ(json_quoted("say \"hi\"\\ \n\t\x01/\x7F \xC3\xA9"),
            "\"say \\\"hi\\\"\\\\ \\n\\t\\u0001/\x7F \xC3\xA9\"");
  // An invalid byte comes out as the replacement character's bytes rather than failing.
  EXPECT_EQ(json_quoted("bad \xFF"), "\"bad \xEF\xBF\xBD\"");
  // The values are already serialized, so 1 and null appear unquoted; each member sits on its own
  // line, indented by two.
  EXPECT_EQ(pretty_object({{"a", "1"}, {"b", "null"}}), "{\n  \"a\": 1,\n  \"b\": null\n}");
  // An empty list still puts the two braces on separate lines.
  EXPECT_EQ(pretty_object({}), "{\n}");
}

}  // namespace
}  // namespace zq::state
