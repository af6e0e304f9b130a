// The URL pattern that the permission check compares a calling page's address with, made from
// the built-in player page address, and the absolute-address parser it uses. Built once with the
// application context; matching is read-only and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zq::shell {

// One compiled pattern. Each component is either "*" (matches anything) or a literal in
// canonical form. An empty port means: only the scheme's default port.
struct UrlPattern {
  std::string protocol;
  std::string username;
  std::string password;
  std::string hostname;
  std::string port;
  std::string pathname;
  std::string search;
  std::string hash;
};

// Parses an absolute address (such as "https://player.example" or "http://localhost:5174/") as a
// pattern constructor string, widens an absent or empty search and hash and an absent, empty or
// "/" pathname to "*", and compiles it. Pattern syntax (groups, wildcards, modifiers), user
// information, schemes other than http and https and hosts other than names and dotted IPv4
// are refused with a text, never guessed at.
Result<UrlPattern> url_pattern_from_constructor_string(std::string_view text);

// Whether the page address matches. An address that does not parse as an absolute URL (such as
// "about:blank" or a data: address) matches nothing.
bool url_pattern_matches(const UrlPattern& pattern, std::string_view address);

// An absolute address split into its parts by the URL parser. `port` is the explicit port when
// the address gives one; `text` is the parser's normalised form of the whole address.
struct ParsedUrl {
  std::string text;
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::string query;
  std::string fragment;
};

Result<ParsedUrl> parse_absolute_url(std::string_view text);

// The default port of a scheme with one (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port_of(std::string_view scheme);

}  // namespace zq::shell
