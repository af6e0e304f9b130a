// The application context: the configuration values, the update plugin entry, the package
// version and its comparisons, and the default window icon.
#include "lib/app_context.h"

#include <gtest/gtest.h>

#include "state/product.h"
#include "support/base64.h"
#include "support/temp_home.h"

namespace zq::lib {
namespace {

const AppContext& context() {
  static const AppContext built = [] {
    test_support::TempHome home;
    return build_app_context();
  }();
  return built;
}

SemanticVersion version(std::string_view text) {
  auto parsed = parse_semantic_version(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : SemanticVersion{};
}

TEST(AppContext, ConfigurationCarriesTheProductConstants) {
  const AppConfig& config = context().config;
  EXPECT_EQ(config.product_name, "ZandrelQuove Player");
  EXPECT_EQ(config.version, "0.2.0");
  EXPECT_EQ(config.identifier, "com.zandrelquove.player");
  EXPECT_EQ(config.version, state::product_version);
  EXPECT_EQ(config.dev_url.scheme, "http");
  EXPECT_EQ(config.dev_url.host, "localhost");
  EXPECT_EQ(config.dev_url.port, std::optional<std::uint16_t>(5174));
  EXPECT_EQ(config.dev_url.path, "/");
  EXPECT_EQ(config.frontend_dist, std::filesystem::path("../dist"));
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(config.companion_programs, std::vector<std::string>{"binaries/zandrelquove-watchdog"});
  EXPECT_TRUE(config.global_script_interface);
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_FALSE(config.content_security_policy.has_value());
  EXPECT_EQ(context().embedded_files, &shell::embedded_web_files());
  EXPECT_FALSE(context().player_pattern_error.has_value());
}

TEST(AppContext, PluginMapHoldsTheUpdaterOnly) {
  ASSERT_EQ(context().config.plugins.size(), 1u);
  auto updater = plugin_config(context(), "updater");
  ASSERT_TRUE(updater.has_value());
  EXPECT_FALSE(plugin_config(context(), "process").has_value());
  EXPECT_FALSE(plugin_config(context(), "Updater").has_value());

  ASSERT_TRUE(updater->is_object());
  EXPECT_EQ(updater->size(), 3u);
  const auto& endpoints = (*updater)["endpoints"];
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.size(), 1u);
  ASSERT_TRUE(endpoints[0].is_string());
  std::string endpoint = endpoints[0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/zandrelquove-player/latest.json")) << endpoint;
  EXPECT_EQ((*updater)["windows"], nlohmann::json({{"installMode", "quiet"}}));
  // Members in the order the update run reads them.
  std::vector<std::string> keys;
  for (const auto& item : updater->items())
    keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
}

TEST(AppContext, PubkeyIsAMinisignPublicKeyFileInBase64) {
  auto updater = plugin_config(context(), "updater");
  ASSERT_TRUE(updater.has_value());
  ASSERT_TRUE((*updater)["pubkey"].is_string());
  std::string pubkey = (*updater)["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  std::string file = test_support::bytes_of_base64(pubkey);
  std::size_t first_end = file.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  ASSERT_TRUE(file.ends_with("\n"));
  EXPECT_EQ(file.find('\n', first_end + 1), file.size() - 1) << "exactly two lines";
  EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
  std::string key =
      test_support::bytes_of_base64(file.substr(first_end + 1, file.size() - first_end - 2));
  // Signature algorithm "Ed", eight bytes of key id, the 32-byte Ed25519 key.
  EXPECT_EQ(key.size(), 42u);
  EXPECT_TRUE(key.starts_with("Ed"));
}

TEST(AppContext, PackageFactsAndVersion) {
  const PackageInfo& package = context().package;
  EXPECT_EQ(package.name, "ZandrelQuove Player");
  EXPECT_EQ(package.description, "ZandrelQuove Player native shell");
  EXPECT_EQ(package.package_name, "zandrelquove-player");
  EXPECT_FALSE(package.authors.empty());
  EXPECT_EQ(package.version.major, 0u);
  EXPECT_EQ(package.version.minor, 2u);
  EXPECT_EQ(package.version.patch, 0u);
  EXPECT_EQ(format_semantic_version(package.version), "0.2.0");
  EXPECT_EQ(compare_semantic_versions(package.version, version("0.2.0")),
            std::strong_ordering::equal);
  EXPECT_EQ(compare_semantic_versions(package.version, version("0.2.1")),
            std::strong_ordering::less);
  EXPECT_EQ(compare_semantic_versions(package.version, version("0.10.0")),
            std::strong_ordering::less);
  EXPECT_EQ(compare_semantic_versions(package.version, version("0.1.9")),
            std::strong_ordering::greater);
  EXPECT_EQ(compare_semantic_versions(package.version, version("0.2.0-rc.1")),
            std::strong_ordering::greater);
}

TEST(SemanticVersion, PrecedenceFollowsTheRules) {
  const std::string_view ascending[] = {"0.0.1",
                                        "0.9.99",
                                        "1.0.0-0",
                                        "1.0.0-9",
                                        "1.0.0-10",
                                        "1.0.0-alpha",
                                        "1.0.0-alpha.1",
                                        "1.0.0-alpha.beta",
                                        "1.0.0-beta",
                                        "1.0.0-beta.2",
                                        "1.0.0-beta.11",
                                        "1.0.0-rc.1",
                                        "1.0.0",
                                        "1.0.1",
                                        "1.1.0",
                                        "2.0.0",
                                        "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_EQ(compare_semantic_versions(version(ascending[i]), version(ascending[i + 1])),
              std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
  EXPECT_EQ(compare_semantic_versions(version("1.2.3+build.5"), version("1.2.3+other")),
            std::strong_ordering::equal);
  SemanticVersion full = version("1.2.3-rc.1+build.007");
  EXPECT_EQ(full.pre_release, "rc.1");
  EXPECT_EQ(full.build, "build.007");
  EXPECT_EQ(format_semantic_version(full), "1.2.3-rc.1+build.007");
}

TEST(SemanticVersion, MalformedTextsAreRefused) {
  for (std::string_view text :
       {"", "0.2", "0.2.0.0", "v0.2.0", "0.2.0 ", " 0.2.0", "00.2.0", "0.02.0", "0.2.-1", "0.2.x",
        "0.2.0-", "0.2.0+", "0.2.0-rc..1", "0.2.0-01", "0.2.0-rc_1", "0.2.0+build+x",
        "18446744073709551616.0.0", "1..0", "+0.2.0"})
    EXPECT_FALSE(parse_semantic_version(text).ok()) << text;
}

TEST(AppContext, DefaultWindowIconIs16By16Rgba) {
  const WindowIcon& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  std::size_t opaque = 0, transparent = 0;
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4)
    (icon.rgba[i] ? opaque : transparent)++;
  EXPECT_GT(opaque, 150u);
  EXPECT_GT(transparent, 0u);  // rounded corners
  EXPECT_EQ(icon.rgba[3], 0u);
  EXPECT_EQ(icon.rgba[(8 * 16 + 8) * 4 + 3], 0xffu);
}

TEST(AppContext, BuildingTwiceGivesTheSameTables) {
  test_support::TempHome home;
  AppContext again = build_app_context();
  EXPECT_EQ(again.acl.allowed.size(), context().acl.allowed.size());
  EXPECT_EQ(again.manifests.size(), context().manifests.size());
  EXPECT_EQ(again.config.plugins, context().config.plugins);
}

}  // namespace
}  // namespace zq::lib
