/*
 * Resolves a capability's permission references across the manifests into two tables, allowed and
 * denied, that map full command names to grants, and then decides single calls against those
 * tables. The Resolver expands references recursively. Each reference names a manifest and an
 * identifier, and the identifier is the manifest's "default" list, a permission whose allow and
 * deny commands are collected, or a set whose own references are expanded in turn.
 * resolve_capability then gives every collected command the same grants. is_command_allowed checks
 * the deny table before the allow table, so a fitting deny grant beats any allow.
 */
#include "shell/acl.h"

#include <algorithm>

namespace zq::shell {
namespace {

constexpr std::string_view default_set_identifier = "default";
constexpr std::string_view core_prefix = "core:";

// Linear search. When two manifests share a key, the first one in the vector is the one used.
const Manifest* find_manifest(const std::vector<Manifest>& manifests, std::string_view key) {
  for (const auto& manifest : manifests)
    if (manifest.key == key)
      return &manifest;
  return nullptr;
}

// The fields are in the order that the aggregate initialisation in resolve_capability fills them.
struct Resolver {
  const std::vector<Manifest>& manifests;
  std::vector<std::string> allowed;  // full command names, first-seen order
  std::vector<std::string> denied;
  std::vector<std::string> visiting;  // guards against sets that name each other

  // Commands reached through several overlapping sets are kept once, at their first position. The
  // check is a linear scan of the vector.
  static void add_unique(std::vector<std::string>& names, std::string name) {
    if (std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  }

  // "id" refers to `home`; "key:id" to another manifest, the key being everything before the
  // last colon (keys such as "core:app" hold colons themselves).
  Status add_reference(std::string_view reference, std::string_view home) {
    // Example: the reference "core:app:default" read in home "__app-acl__" splits at its last
    // colon into key "core:app" and identifier "default". The reference "open" has no colon and
    // stays in its home manifest.
    std::string_view key = home;
    std::string_view identifier = reference;
    if (std::size_t colon = reference.rfind(':'); colon != std::string_view::npos) {
      key = reference.substr(0, colon);
      identifier = reference.substr(colon + 1);
    }
    const Manifest* manifest = find_manifest(manifests, key);
    if (!manifest)
      return Failure{"unknown permission manifest \"" + std::string(key) + "\""};
    std::string qualified = std::string(key) + ":" + std::string(identifier);
    // visiting holds only the chain being expanded right now. A set reached again by a separate
    // path is simply expanded twice, and add_unique absorbs the repeats. A set reached again from
    // inside itself fails here.
    if (std::find(visiting.begin(), visiting.end(), qualified) != visiting.end())
      return Failure{"permission set \"" + qualified + "\" refers to itself"};
    visiting.push_back(qualified);
    // The name is popped whatever the status is, so a failure never leaves a stale entry on the
    // chain.
    Status status = add_in_manifest(*manifest, identifier, qualified);
    visiting.pop_back();
    return status;
  }

  Status add_in_manifest(const Manifest& manifest, std::string_view identifier,
                         const std::string& qualified) {
    // "default" is tested first, so a permission whose identifier is "default" can never be
    // reached by reference.
    if (identifier == default_set_identifier) {
      if (!manifest.default_set)
        return Failure{"no default set in \"" + manifest.key + "\""};
      return add_all(*manifest.default_set, manifest.key);
    }
    // Permissions are searched before sets, so an identifier used by both resolves to the
    // permission.
    for (const auto& permission : manifest.permissions) {
      if (permission.identifier != identifier)
        continue;
      for (const auto& command : permission.allow)
        add_unique(allowed, full_command_name(manifest.key, command));
      for (const auto& command : permission.deny)
        add_unique(denied, full_command_name(manifest.key, command));
      return {};
    }
    for (const auto& set : manifest.permission_sets)
      if (set.identifier == identifier)
        return add_all(set.permissions, manifest.key);
    return Failure{"unknown permission \"" + qualified + "\""};
  }

  Status add_all(const std::vector<std::string>& references, std::string_view home) {
    for (const auto& reference : references)
      if (Status status = add_reference(reference, home); !status)
        return status;
    return {};
  }
};

// An empty pattern list matches no label.
bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return label_glob_matches(pattern, label);
  });
}

// The window or the web-view label must match first. A local grant then fits only local pages. A
// remote grant fits only a non-local page whose address matches its pattern.
bool grant_fits(const Grant& grant, std::string_view window_label, std::string_view webview_label,
                const CallingPage& page) {
  bool place = any_glob_matches(grant.windows, window_label) ||
               any_glob_matches(grant.webviews, webview_label);
  if (!place)
    return false;
  if (grant.context.local)
    return page.local;
  return !page.local && grant.context.remote &&
         url_pattern_matches(*grant.context.remote, page.address);
}

// A command missing from the table has no grant, so it never fits.
bool any_grant_fits(const ResolvedCapability::Table& table, std::string_view command,
                    std::string_view window_label, std::string_view webview_label,
                    const CallingPage& page) {
  auto entry = table.find(command);
  if (entry == table.end())
    return false;
  return std::any_of(entry->second.begin(), entry->second.end(), [&](const Grant& grant) {
    return grant_fits(grant, window_label, webview_label, page);
  });
}

}  // namespace

// Example: key "core:app" with command "version" gives "plugin:app|version". A key without the
// prefix, such as "fs", gives "plugin:fs|version".
std::string full_command_name(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == app_manifest_key)
    return std::string(command);
  std::string_view group = manifest_key;
  if (group.starts_with(core_prefix))
    group.remove_prefix(core_prefix.size());
  return "plugin:" + std::string(group) + "|" + std::string(command);
}

Result<ResolvedCapability> resolve_capability(const std::vector<Manifest>& manifests,
                                              const Capability& capability) {
  Resolver resolver{manifests, {}, {}, {}};
  // The first failing reference ends the resolution, and nothing that was partly resolved is
  // returned.
  if (Status status = resolver.add_all(capability.permissions, app_manifest_key); !status)
    return Failure{status.error()};

  std::vector<Grant> grants;
  // The local grant goes first, then one grant per remote address, which keeps the capability's
  // order.
  if (capability.local)
    grants.push_back(
        Grant{ExecutionContext{true, std::nullopt}, capability.windows, capability.webviews});
  for (const auto& address : capability.remote) {
    auto pattern = url_pattern_from_constructor_string(address);
    if (!pattern)
      return Failure{pattern.error()};
    grants.push_back(Grant{ExecutionContext{false, std::move(pattern).value()}, capability.windows,
                           capability.webviews});
  }

  ResolvedCapability resolved;
  // Every command receives an identical copy of the grants, and the names are moved out of the
  // discarded resolver.
  for (auto& command : resolver.allowed)
    resolved.allowed.emplace(std::move(command), grants);
  for (auto& command : resolver.denied)
    resolved.denied.emplace(std::move(command), grants);
  return resolved;
}

bool is_command_allowed(const ResolvedCapability& capability, std::string_view command,
                        std::string_view window_label, std::string_view webview_label,
                        const CallingPage& calling_page) {
  // Deny is checked first, so a command present in both tables is refused wherever a deny grant
  // fits.
  if (any_grant_fits(capability.denied, command, window_label, webview_label, calling_page))
    return false;
  return any_grant_fits(capability.allowed, command, window_label, webview_label, calling_page);
}

std::string acl_refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool label_glob_matches(std::string_view pattern, std::string_view label) {
  // Iterative match with one backtrack point for the last "*".
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  // Trailing stars match the empty rest. So "main*" matches "main", and an empty label matches
  // only a pattern made entirely of stars.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace zq::shell
