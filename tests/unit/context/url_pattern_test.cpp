// The player page pattern: how the built-in address becomes a pattern, which page addresses it
// matches, and which addresses it refuses to make a pattern from.
#include "shell/url_pattern.h"

#include <gtest/gtest.h>

namespace zq::shell {
namespace {

constexpr std::string_view player = "https://player.zandrelquove.example";

UrlPattern must_compile(std::string_view text) {
  auto pattern = url_pattern_from_constructor_string(text);
  EXPECT_TRUE(pattern.ok()) << text << ": " << (pattern.ok() ? "" : pattern.error());
  return pattern.ok() ? pattern.value() : UrlPattern{};
}

TEST(UrlPattern, PlayerAddressCompilesToHttpsHostOnDefaultPortWithEverythingElseOpen) {
  UrlPattern pattern = must_compile(player);
  EXPECT_EQ(pattern.protocol, "https");
  EXPECT_EQ(pattern.username, "*");
  EXPECT_EQ(pattern.password, "*");
  EXPECT_EQ(pattern.hostname, "player.zandrelquove.example");
  EXPECT_EQ(pattern.port, "");
  EXPECT_EQ(pattern.pathname, "*");
  EXPECT_EQ(pattern.search, "*");
  EXPECT_EQ(pattern.hash, "*");
}

TEST(UrlPattern, ConstructorStringsAreCanonicalisedAndWidened) {
  struct Case {
    std::string_view text;
    std::string_view protocol, hostname, port, pathname, search, hash;
  };
  const Case cases[] = {
      {"http://localhost:5174/", "http", "localhost", "5174", "*", "*", "*"},
      {"HTTPS://Player.ZandrelQuove.Example/", "https", "player.zandrelquove.example", "", "*", "*",
       "*"},
      {"https://player.zandrelquove.example:443", "https", "player.zandrelquove.example", "", "*",
       "*", "*"},
      {"http://127.0.0.1:080", "http", "127.0.0.1", "", "*", "*", "*"},
      {"https://player.zandrelquove.example/?#", "https", "player.zandrelquove.example", "", "*",
       "*", "*"},
      {"https://player.zandrelquove.example/app/start?screen=1#top", "https",
       "player.zandrelquove.example", "", "/app/start", "screen=1", "top"},
      {"http://127.0.0.1:27800", "http", "127.0.0.1", "27800", "*", "*", "*"},
  };
  for (const auto& c : cases) {
    UrlPattern pattern = must_compile(c.text);
    EXPECT_EQ(pattern.protocol, c.protocol) << c.text;
    EXPECT_EQ(pattern.hostname, c.hostname) << c.text;
    EXPECT_EQ(pattern.port, c.port) << c.text;
    EXPECT_EQ(pattern.pathname, c.pathname) << c.text;
    EXPECT_EQ(pattern.search, c.search) << c.text;
    EXPECT_EQ(pattern.hash, c.hash) << c.text;
  }
}

TEST(UrlPattern, UnsupportedConstructorStringsAreRefusedNotGuessed) {
  const std::string_view refused[] = {
      "",
      "player.zandrelquove.example",
      "https:player.zandrelquove.example",
      "ftp://player.zandrelquove.example",
      "about:blank",
      "https://user@player.zandrelquove.example",
      "https://user:secret@player.zandrelquove.example",
      "https://*.zandrelquove.example",
      "https://player.zandrelquove.example/:name",
      "https://player.zandrelquove.example/(a|b)",
      "https://player.zandrelquove.example/{x}?",
      "https://player.zandrelquove.example/a/../b",
      "https://player.zandrelquove.example:99999",
      "https://player.zandrelquove.example:",
      "https://player.zandrelquove.example:44a",
      "https://[::1]:8080",
      "http://0x7f.1",
      "http://127.1",
      "https://player..example",
      "https://pläyer.example",
      "https://player.zandrelquove.example/a b",
  };
  for (std::string_view text : refused) {
    auto pattern = url_pattern_from_constructor_string(text);
    EXPECT_FALSE(pattern.ok()) << "made a pattern from " << text;
    if (!pattern.ok()) {
      EXPECT_NE(pattern.error().find("unsupported URL pattern"), std::string::npos);
    }
  }
}

TEST(UrlPattern, PlayerPatternMatchesOnlyThePlayerHostOverHttpsOnTheDefaultPort) {
  UrlPattern pattern = must_compile(player);
  struct Case {
    std::string_view address;
    bool matches;
  };
  const Case cases[] = {
      {"https://player.zandrelquove.example/", true},
      {"https://player.zandrelquove.example", true},
      {"https://player.zandrelquove.example/app/screen?id=7&x=1#item-3", true},
      {"https://player.zandrelquove.example:443/", true},
      {"https://PLAYER.ZandrelQuove.example/", true},
      {"HTTPS://player.zandrelquove.example/", true},
      {"https://someone:secret@player.zandrelquove.example/", true},
      {"http://player.zandrelquove.example/", false},
      {"https://player.zandrelquove.example:8443/", false},
      {"https://player.zandrelquove.example:80/", false},
      {"https://other.zandrelquove.example/", false},
      {"https://cdn.player.zandrelquove.example/", false},
      {"https://player.zandrelquove.example.evil.example/", false},
      {"https://player.zandrelquove.example@evil.example/", false},
      {"https://player.zandrelquove.example:443@evil.example/", false},
      {"https://evil.example/?https://player.zandrelquove.example/", false},
      {"https://evil.example/#@player.zandrelquove.example", false},
      {"https://player.zandrelquove.example./", false},
      {"wss://player.zandrelquove.example/", false},
      {"about:blank", false},
      {"data:text/html,<p>offline</p>", false},
      {"zandrelquove://localhost/index.html", false},
      {"", false},
      {"/relative/path", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url_pattern_matches(pattern, c.address), c.matches) << c.address;
}

TEST(UrlPattern, ExplicitPortsAndLiteralPartsMatchExactly) {
  struct Case {
    std::string_view pattern;
    std::string_view address;
    bool matches;
  };
  constexpr std::string_view dev = "http://localhost:5174/";
  constexpr std::string_view literal = "https://player.zandrelquove.example/screen?id=1#top";
  const Case cases[] = {
      {dev, "http://localhost:5174/", true},
      {dev, "http://localhost:5174/index.html?debug=1", true},
      {dev, "http://localhost/", false},
      {dev, "http://localhost:80/", false},
      {dev, "http://localhost:5175/", false},
      {dev, "https://localhost:5174/", false},
      {dev, "http://127.0.0.1:5174/", false},
      {literal, "https://player.zandrelquove.example/screen?id=1#top", true},
      {literal, "https://player.zandrelquove.example/screen?id=1", false},
      {literal, "https://player.zandrelquove.example/Screen?id=1#top", false},
      {literal, "https://player.zandrelquove.example/screen?id=2#top", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url_pattern_matches(must_compile(c.pattern), c.address), c.matches)
        << c.pattern << " against " << c.address;
}

TEST(ParseAbsoluteUrl, SplitsAnAddressAndRefusesWhatIsNotOne) {
  auto parsed = parse_absolute_url("http://localhost:5174/");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().scheme, "http");
  EXPECT_EQ(parsed.value().host, "localhost");
  ASSERT_TRUE(parsed.value().port.has_value());
  EXPECT_EQ(*parsed.value().port, 5174);
  EXPECT_EQ(parsed.value().path, "/");
  EXPECT_EQ(parsed.value().text, "http://localhost:5174/");

  auto without_path = parse_absolute_url("https://player.zandrelquove.example");
  ASSERT_TRUE(without_path.ok());
  EXPECT_FALSE(without_path.value().port.has_value());
  EXPECT_EQ(without_path.value().path, "/");

  for (std::string_view text : {"", "not a url", "about:blank", "https://", "http://host:99999/"})
    EXPECT_FALSE(parse_absolute_url(text).ok()) << text;
  EXPECT_FALSE(parse_absolute_url(std::string_view("https://a\0b/", 12)).ok());
}

}  // namespace
}  // namespace zq::shell
