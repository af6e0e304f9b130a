// Command permissions: the permission manifests, the capability, its resolution into the table of
// granted commands, and the decision of the permission check. The tables are built once with the
// application context; the bridge asks `is_command_allowed` from whichever thread gets the call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "shell/url_pattern.h"

namespace zq::shell {

// The program's own manifest: the page commands. Referred to from a capability without a prefix.
inline constexpr std::string_view app_manifest_key = "__app-acl__";

// Built-in commands reach the bridge named "plugin:<group>|<command>".
inline constexpr std::string_view restart_command = "plugin:process|restart";
inline constexpr std::string_view exit_command = "plugin:process|exit";

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names as the manifest writes them
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;  // "id" of the same manifest, or "key:id" of another
};

struct Manifest {
  std::string key;
  std::vector<Permission> permissions;
  std::vector<PermissionSet> permission_sets;
  std::optional<std::vector<std::string>> default_set;  // referred to as "key:default"
};

struct Capability {
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  bool local = false;                 // pages of the shell's own embedded files
  std::vector<std::string> remote;    // pattern constructor strings
  std::vector<std::string> permissions;
};

struct ExecutionContext {
  bool local = false;
  std::optional<UrlPattern> remote;  // set when not local
};

struct Grant {
  ExecutionContext context;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

// The capability as the check uses it: full command name -> grants, in the capability's order
// (local first, then one per remote pattern). The program sets no scopes.
struct ResolvedCapability {
  using Table = std::map<std::string, std::vector<Grant>, std::less<>>;
  Table allowed;
  Table denied;
};

struct CallingPage {
  bool local = false;   // loaded from the shell's embedded files
  std::string address;  // current address when not local
};

// The full name a manifest's command reaches the bridge with: plain for the program's own
// manifest, "plugin:<group>|<command>" for the shell's (group = key without "core:").
std::string full_command_name(std::string_view manifest_key, std::string_view command);

// Fails on a reference to a manifest, permission or set that does not exist, or on a remote
// address that does not make a pattern.
Result<ResolvedCapability> resolve_capability(const std::vector<Manifest>& manifests,
                                              const Capability& capability);

bool is_command_allowed(const ResolvedCapability& capability, std::string_view command,
                        std::string_view window_label, std::string_view webview_label,
                        const CallingPage& calling_page);

// "Command {} not allowed by ACL", the command's name in place of the braces.
std::string acl_refusal_text(std::string_view command);

// Glob over labels: "*" any run, "?" one character, everything else literal.
bool label_glob_matches(std::string_view pattern, std::string_view label);

}  // namespace zq::shell
