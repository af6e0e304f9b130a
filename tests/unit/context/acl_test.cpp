// The permission tables the program carries and the decisions of the permission check for the
// player window, the player page, the embedded pages and everything else.
#include "shell/acl.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/app_context.h"
#include "support/temp_home.h"

namespace zq::shell {
namespace {

const std::vector<std::string> page_commands = {"capture_screen",  "check_update",
                                                "close_app",       "deactivate",
                                                "device_info",     "free_disk",
                                                "get_device_id",   "get_update_state",
                                                "health",          "read_log",
                                                "report_alive",    "report_healthy",
                                                "report_liveness", "request_recovery_permission",
                                                "run_update",      "set_channel",
                                                "set_device_id",   "shell_version"};

const lib::AppContext& context() {
  static const lib::AppContext built = [] {
    test_support::TempHome home;
    return lib::build_app_context();
  }();
  return built;
}

const Manifest* manifest(std::string_view key) {
  for (const auto& m : context().manifests)
    if (m.key == key)
      return &m;
  return nullptr;
}

CallingPage remote(std::string address) {
  return CallingPage{false, std::move(address)};
}
const CallingPage local_page{true, ""};
const CallingPage player_root = remote("https://player.zandrelquove.example/");

bool allowed(std::string_view command, const CallingPage& page, std::string_view window = "main") {
  return is_command_allowed(context().acl, command, window, window, page);
}

TEST(Acl, OwnManifestHoldsAnAllowAndADenyPermissionPerPageCommandAndNothingElse) {
  const Manifest* own = manifest("__app-acl__");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->permissions.size(), 36u);
  EXPECT_TRUE(own->permission_sets.empty());
  EXPECT_FALSE(own->default_set.has_value());
  for (const auto& command : page_commands) {
    std::string dashed = command;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    auto find = [&](const std::string& id) {
      return std::find_if(own->permissions.begin(), own->permissions.end(),
                          [&](const Permission& p) { return p.identifier == id; });
    };
    auto allow = find("allow-" + dashed);
    auto deny = find("deny-" + dashed);
    ASSERT_NE(allow, own->permissions.end()) << command;
    ASSERT_NE(deny, own->permissions.end()) << command;
    EXPECT_EQ(allow->allow, std::vector<std::string>{command});
    EXPECT_TRUE(allow->deny.empty());
    EXPECT_EQ(deny->deny, std::vector<std::string>{command});
    EXPECT_TRUE(deny->allow.empty());
  }
}

TEST(Acl, ShellManifestsAreCarriedAndCoreNamesTheNineDefaultSets) {
  for (std::string_view key :
       {"core", "core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
        "core:tray", "core:webview", "core:window", "process", "updater", "autostart"})
    EXPECT_NE(manifest(key), nullptr) << key;
  const Manifest* core = manifest("core");
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(core->permissions.empty());
  ASSERT_TRUE(core->default_set.has_value());
  EXPECT_EQ(*core->default_set,
            (std::vector<std::string>{
                "core:app:default", "core:event:default", "core:image:default", "core:menu:default",
                "core:path:default", "core:resources:default", "core:tray:default",
                "core:webview:default", "core:window:default"}));
}

TEST(Acl, ResolvedTableHolds111CommandsEachWithALocalAndARemoteGrantForMain) {
  const ResolvedCapability& acl = context().acl;
  EXPECT_EQ(acl.allowed.size(), 111u);
  EXPECT_TRUE(acl.denied.empty());
  for (const auto& [command, grants] : acl.allowed) {
    ASSERT_EQ(grants.size(), 2u) << command;
    EXPECT_TRUE(grants[0].context.local) << command;
    EXPECT_FALSE(grants[0].context.remote.has_value()) << command;
    EXPECT_FALSE(grants[1].context.local) << command;
    ASSERT_TRUE(grants[1].context.remote.has_value()) << command;
    EXPECT_EQ(grants[1].context.remote->hostname, "player.zandrelquove.example");
    for (const auto& grant : grants) {
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << command;
      EXPECT_TRUE(grant.webviews.empty()) << command;
    }
  }
  const std::pair<std::string_view, std::size_t> groups[] = {
      {"plugin:app|", 8},    {"plugin:event|", 4},   {"plugin:image|", 5},
      {"plugin:menu|", 22},  {"plugin:path|", 8},    {"plugin:resources|", 1},
      {"plugin:tray|", 12},  {"plugin:webview|", 4}, {"plugin:window|", 28},
      {"plugin:process|", 1}};
  for (const auto& [prefix, count] : groups) {
    auto in_group = std::count_if(acl.allowed.begin(), acl.allowed.end(), [&](const auto& entry) {
      return entry.first.starts_with(prefix);
    });
    EXPECT_EQ(static_cast<std::size_t>(in_group), count) << prefix;
  }
  for (const auto& command : page_commands)
    EXPECT_TRUE(acl.allowed.contains(command)) << command;
}

TEST(Acl, PlayerPageAndEmbeddedPagesInMainMayCallEveryGrantedCommand) {
  for (const auto& [command, grants] : context().acl.allowed) {
    EXPECT_TRUE(allowed(command, player_root)) << command;
    EXPECT_TRUE(allowed(command, local_page)) << command;
    EXPECT_FALSE(allowed(command, remote("about:blank"))) << command;
  }
}

TEST(Acl, DecisionTable) {
  struct Case {
    std::string_view command;
    CallingPage page;
    std::string_view window;
    bool allowed;
  };
  const Case cases[] = {
      {"report_liveness", player_root, "main", true},
      {"report_liveness", remote("https://player.zandrelquove.example"), "main", true},
      {"report_liveness", remote("https://player.zandrelquove.example/a/b?x=1&y=2#frag"), "main",
       true},
      {"report_liveness", remote("https://player.zandrelquove.example:443/"), "main", true},
      {"report_liveness", remote("http://player.zandrelquove.example/"), "main", false},
      {"report_liveness", remote("https://player.zandrelquove.example:8443/"), "main", false},
      {"report_liveness", remote("https://other.zandrelquove.example/"), "main", false},
      {"report_liveness", remote("https://www.player.zandrelquove.example/"), "main", false},
      {"report_liveness", remote("https://player.zandrelquove.example@evil.example/"), "main",
       false},
      {"report_liveness", remote("about:blank"), "main", false},
      {"report_liveness", remote("data:text/html;charset=utf-8,offline"), "main", false},
      {"report_liveness", remote(""), "main", false},
      {"report_liveness", local_page, "main", true},
      {"shell_version", local_page, "main", true},
      {"report_liveness", player_root, "other", false},
      {"report_liveness", local_page, "other", false},
      {"report_liveness", player_root, "Main", false},
      {"report_liveness", player_root, "main2", false},
      {"report_liveness", player_root, "", false},
      {"REPORT_LIVENESS", player_root, "main", false},
      {"Report_liveness", player_root, "main", false},
      {"report-liveness", player_root, "main", false},
      {"report_livenes", player_root, "main", false},
      {"", player_root, "main", false},
      {"allow-report-liveness", player_root, "main", false},
      {"plugin:process|restart", player_root, "main", true},
      {"plugin:process|exit", player_root, "main", false},
      {"plugin:process|exit", local_page, "main", false},
      {"plugin:updater|check", player_root, "main", false},
      {"plugin:updater|download_and_install", player_root, "main", false},
      {"plugin:autostart|enable", player_root, "main", false},
      {"plugin:autostart|is_enabled", player_root, "main", false},
      {"plugin:window|list", player_root, "main", true},
      {"plugin:window|close", player_root, "main", false},
      {"plugin:webview|navigate", player_root, "main", false},
      {"plugin:app|version", player_root, "main", true},
      {"plugin:core|version", player_root, "main", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(allowed(c.command, c.page, c.window), c.allowed)
        << c.command << " from " << (c.page.local ? "the local context" : c.page.address)
        << " in window '" << c.window << "'";
}

TEST(Acl, RestartAndExitNamesAreTheOnesTheTableUses) {
  EXPECT_TRUE(context().acl.allowed.contains(restart_command));
  EXPECT_FALSE(context().acl.allowed.contains(exit_command));
}

TEST(Acl, RefusalTextNamesTheCommand) {
  EXPECT_EQ(acl_refusal_text("report_liveness"), "Command report_liveness not allowed by ACL");
  EXPECT_EQ(acl_refusal_text("plugin:process|exit"),
            "Command plugin:process|exit not allowed by ACL");
}

// Resolution rules on manifests of the test's own.
Manifest group(std::string key, std::vector<std::string> commands,
               std::optional<std::vector<std::string>> default_set) {
  Manifest manifest{std::move(key), {}, {}, std::move(default_set)};
  for (const auto& command : commands) {
    manifest.permissions.push_back({"allow-" + command, {command}, {}});
    manifest.permissions.push_back({"deny-" + command, {}, {command}});
  }
  return manifest;
}

TEST(AclResolution, SetsNestAcrossManifestsAndDenyWinsOverAllow) {
  std::vector<Manifest> manifests = {
      group("__app-acl__", {"ping"}, std::nullopt),
      group("core:demo", {"one", "two"}, std::vector<std::string>{"allow-one", "both"}),
      Manifest{"core", {}, {}, std::vector<std::string>{"core:demo:default"}},
  };
  manifests[1].permission_sets.push_back({"both", {"allow-one", "allow-two"}});
  Capability capability{
      {"main"}, {}, true, {}, {"core:default", "allow-ping", "core:demo:deny-two"}};
  auto resolved = resolve_capability(manifests, capability);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(resolved.value().allowed.size(), 3u);
  EXPECT_TRUE(is_command_allowed(resolved.value(), "plugin:demo|one", "main", "main", local_page));
  EXPECT_TRUE(is_command_allowed(resolved.value(), "ping", "main", "main", local_page));
  EXPECT_FALSE(is_command_allowed(resolved.value(), "plugin:demo|two", "main", "main", local_page));
  EXPECT_FALSE(is_command_allowed(resolved.value(), "ping", "main", "main", player_root));
}

TEST(AclResolution, UnknownReferencesLoopsAndBadRemotesFail) {
  std::vector<Manifest> manifests = {group("__app-acl__", {"ping"}, std::nullopt),
                                     group("loop", {"a"}, std::vector<std::string>{"again"})};
  manifests[1].permission_sets.push_back({"again", {"default"}});
  const std::vector<std::string> bad_references[] = {{"allow-pong"},
                                                     {"nothing:allow-a"},
                                                     {"loop:allow-b"},
                                                     {"loop:default"},
                                                     {"__app-acl__:default"}};
  for (const auto& permissions : bad_references) {
    auto resolved = resolve_capability(manifests, Capability{{"main"}, {}, true, {}, permissions});
    EXPECT_FALSE(resolved.ok()) << permissions.front();
  }
  auto bad_remote = resolve_capability(
      manifests, Capability{{"main"}, {}, false, {"https://*.example"}, {"allow-ping"}});
  EXPECT_FALSE(bad_remote.ok());
}

TEST(AclResolution, WindowPatternsAreGlobs) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
  };
  const Case cases[] = {{"main", "main", true},
                        {"main", "mainx", false},
                        {"main", "Main", false},
                        {"main", "", false},
                        {"*", "", true},
                        {"*", "anything", true},
                        {"win-*", "win-7", true},
                        {"win-*", "win", false},
                        {"w?n", "win", true},
                        {"w?n", "wn", false},
                        {"*-side-*", "a-side-b", true},
                        {"a*b*c", "abxbc", true},
                        {"a*b*c", "abxbd", false}};
  for (const auto& c : cases)
    EXPECT_EQ(label_glob_matches(c.pattern, c.label), c.matches) << c.pattern << " / " << c.label;
}

}  // namespace
}  // namespace zq::shell
