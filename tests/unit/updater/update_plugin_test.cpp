/*
 * Tests how a release manifest and the plugin configuration are read. offered_update_in returns an
 * error for a malformed manifest and an empty optional when the manifest's version is not greater
 * than the running one. Otherwise it returns the version and signature from the entry for
 * update_platform_key. build_updater turns the configuration and running version into an updater,
 * or an error naming what is wrong.
 */
#include "updater/update_plugin.h"

#include <gtest/gtest.h>

namespace zq::updater {
namespace {

// Builds a manifest with one entry for this build's platform key; its url carries the version and
// its signature is fixed.
std::string manifest_with(const std::string& version) {
  return R"({"version":")" + version + R"(","platforms":{")" + std::string(update_platform_key) +
         R"(":{"url":"https://releases.example/zandrelquove-player-)" + version +
         R"(","signature":"c2ln"}}})";
}

TEST(OfferedUpdate, OnlyAGreaterVersionIsOffered) {
  const SemanticVersion running = parse_semantic_version("0.2.0").value();
  struct Case {
    const char* version;
    bool offered;
  };
  // Semantic version order: numeric parts compare as numbers, so 0.10.0 beats 0.2.0. A pre-release
  // sits below its release, so 0.2.0-rc.1 is older, and build metadata is ignored, so
  // 0.2.0+build.7 equals the running 0.2.0.
  const Case cases[] = {
      {"0.3.0", true},  {"0.2.1", true},  {"0.10.0", true},      {"1.0.0-rc.1", true},
      {"0.2.0", false}, {"0.1.9", false}, {"0.2.0-rc.1", false}, {"0.2.0+build.7", false},
  };
  for (const Case& c : cases) {
    auto offered = offered_update_in(manifest_with(c.version), running);
    ASSERT_TRUE(offered) << c.version << ": " << offered.error();
    EXPECT_EQ(offered.value().has_value(), c.offered) << c.version;
    if (offered.value()) {
      EXPECT_EQ(offered.value()->version, c.version);
      EXPECT_EQ(offered.value()->signature, "c2ln");
    }
  }
}

TEST(OfferedUpdate, UnreadableManifestsAreErrors) {
  const SemanticVersion running = parse_semantic_version("0.2.0").value();
  const std::string platform(update_platform_key);
  struct Case {
    std::string manifest;
    std::string error;
  };
  // Each case fails at a later step than the one before, from parsing through the version to the
  // platform entry; a version with a leading v is refused.
  const Case cases[] = {
      {"not json", "the release manifest is not a JSON object"},
      {"[1]", "the release manifest is not a JSON object"},
      {R"({"platforms":{}})", "the release manifest has no version"},
      {R"({"version":3})", "the release manifest has no version"},
      {R"({"version":"v0.3.0"})",
       "the release manifest's version: invalid semantic version \"v0.3.0\""},
      {R"({"version":"0.3.0"})", "the release manifest has no platforms"},
      {R"({"version":"0.3.0","platforms":{"windows-x86_64":{}}})",
       "the release manifest has no entry for " + platform},
      {R"({"version":"0.3.0","platforms":{")" + platform + R"(":{"url":"x"}}})",
       "the release manifest's entry for " + platform + " needs a url and a signature"},
  };
  for (const Case& c : cases) {
    auto offered = offered_update_in(c.manifest, running);
    ASSERT_FALSE(offered) << c.manifest;
    EXPECT_EQ(offered.error(), c.error);
  }
}

TEST(UpdaterBuild, FromThePluginConfiguration) {
  nlohmann::json config = {{"endpoints", {"https://releases.example/latest.json"}},
                           {"pubkey", "a2V5"},
                           {"windows", {{"installMode", "quiet"}}}};
  auto updater = build_updater(config, "0.2.0");
  ASSERT_TRUE(updater) << updater.error();
  // installMode quiet gives the single installer argument /S.
  EXPECT_EQ(updater.value()->installer_arguments, std::vector<std::string>{"/S"});
  EXPECT_EQ(updater.value()->endpoints.size(), 1u);

  struct Case {
    nlohmann::json config;
    std::string version;
    std::string error;
  };
  // Each configuration lacks or spoils one thing: a null configuration, a non-string endpoint, an
  // unknown install mode and a running version that is not semantic are all refused.
  const Case cases[] = {
      {nullptr, "0.2.0", "the updater has no configuration"},
      {{{"pubkey", "a2V5"}}, "0.2.0", "the updater configuration has no endpoints"},
      {{{"endpoints", {7}}, {"pubkey", "a2V5"}}, "0.2.0", "an updater endpoint is not a string"},
      {{{"endpoints", {"https://x"}}}, "0.2.0", "the updater configuration has no pubkey"},
      {{{"endpoints", {"https://x"}}, {"pubkey", "a2V5"}, {"windows", {{"installMode", "loud"}}}},
       "0.2.0",
       "unknown updater install mode loud"},
      {{{"endpoints", {"https://x"}}, {"pubkey", "a2V5"}}, "2", "invalid semantic version \"2\""},
  };
  for (const Case& c : cases) {
    auto built = build_updater(c.config, c.version);
    ASSERT_FALSE(built) << c.config.dump();
    EXPECT_EQ(built.error(), c.error);
  }
}

}  // namespace
}  // namespace zq::updater
