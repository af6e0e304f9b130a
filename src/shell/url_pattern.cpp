#include "shell/url_pattern.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

namespace zq::shell {
namespace {

constexpr std::string_view wildcard = "*";

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
// Adding 32 moves 'A'..'Z' onto 'a'..'z'; every other byte, including each byte of a UTF-8
// sequence, passes through unchanged.
char to_ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), to_ascii_lower);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return to_ascii_lower(x) == to_ascii_lower(y);
         });
}

// Characters that mean the same in a pattern and in an address. Everything else is either
// pattern syntax ("*", "(", "{", ":name", "+", "\\") or would need the standard's encoding
// rules, which the built-in addresses never need.
bool is_plain_literal(char c, std::string_view extra) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
         extra.find(c) != std::string_view::npos;
}

Failure unsupported(std::string_view text, std::string_view why) {
  return Failure{"unsupported URL pattern \"" + std::string(text) + "\": " + std::string(why)};
}

// At most five digits keeps the value well inside 32 bits, and 99999 still lets callers see a port
// above 65535 or an octet above 255. from_chars refuses signs and anything other than digits.
// Leading zeros are accepted here ("08080" gives 8080), so callers that care must check them
// themselves.
std::optional<std::uint32_t> parse_decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 5)
    return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// A host that the URL parser would read as IPv4 (its last label is numeric) is accepted only in
// the dotted-decimal form it would be written back as.
bool is_canonical_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_ascii_digit))
      return false;
    if (part.size() > 1 && part[0] == '0')
      return false;
    // The dereference cannot fail, because the part was just checked to be one to three digits.
    if (*parse_decimal(part) > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  return parts == 4;
}

Result<std::string> canonical_hostname(std::string_view text, std::string_view host) {
  if (host.empty())
    return unsupported(text, "no host");
  if (host.front() == '[')
    return unsupported(text, "IPv6 hosts are not supported");
  std::string lower = ascii_lowercase(host);
  std::size_t start = 0;
  std::string_view last_label;
  while (true) {
    std::size_t dot = lower.find('.', start);
    std::string_view label = std::string_view(lower).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    // An empty label catches leading, doubled and trailing dots, so "example.com." is refused.
    // Sixty-three characters is the DNS limit for one label.
    if (label.empty() || label.size() > 63)
      return unsupported(text, "malformed host");
    for (char c : label)
      if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '-')
        return unsupported(text, "host characters beyond letters, digits, '-' and '.'");
    last_label = label;
    if (dot == std::string::npos)
      break;
    start = dot + 1;
  }
  bool numeric_last = std::all_of(last_label.begin(), last_label.end(), is_ascii_digit) ||
                      (last_label.size() >= 2 && last_label[0] == '0' && last_label[1] == 'x');
  if (numeric_last && !is_canonical_ipv4(lower))
    return unsupported(text, "IPv4 hosts must be written in dotted decimal");
  return lower;
}

Result<std::string> literal_component(std::string_view text, std::string_view value,
                                      std::string_view extra, std::string_view what) {
  for (char c : value)
    if (!is_plain_literal(c, extra))
      return unsupported(
          text, std::string(what) + " holds pattern syntax or characters that need encoding");
  return std::string(value);
}

// Owns one libcurl URL handle and frees it with curl_url_cleanup. curl_url() may give null, which
// the caller checks.
struct UrlHandle {
  struct Release {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
  };
  std::unique_ptr<CURLU, Release> handle{curl_url()};
};

// A part the address does not have reads as empty; the parser's other errors are faults of the
// address and reported.
Result<std::string> url_part(CURLU* handle, CURLUPart part) {
  // On success libcurl hands over a copy of its own; it is copied into the string and then
  // released with curl_free.
  char* value = nullptr;
  CURLUcode code = curl_url_get(handle, part, &value, 0);
  if (code == CURLUE_OK) {
    std::string out(value);
    curl_free(value);
    return out;
  }
  switch (code) {
    case CURLUE_NO_USER:
    case CURLUE_NO_PASSWORD:
    case CURLUE_NO_HOST:
    case CURLUE_NO_QUERY:
    case CURLUE_NO_FRAGMENT:
    case CURLUE_NO_PORT:
      return std::string();
    default:
      return Failure{curl_url_strerror(code)};
  }
}

// The wildcard matches any value, the empty one included; any other pattern must equal the value
// byte for byte.
bool component_matches(std::string_view pattern, std::string_view value) {
  return pattern == wildcard || pattern == value;
}

}  // namespace

// Gives nullopt for any scheme outside the table. Callers that dereference the result do so only
// after limiting the scheme to http or https.
std::optional<std::uint16_t> default_port_of(std::string_view scheme) {
  static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 5> ports{
      {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};
  for (const auto& [name, port] : ports)
    if (name == scheme)
      return port;
  return std::nullopt;
}

Result<UrlPattern> url_pattern_from_constructor_string(std::string_view text) {
  // The scheme runs up to the first colon and may hold letters only. A scheme with digits, '+',
  // '-' or '.' is refused even where a URL would allow it.
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return unsupported(text, "no scheme");
  for (std::size_t i = 0; i < colon; ++i)
    if (!is_ascii_alpha(text[i]))
      return unsupported(text, "malformed scheme");
  UrlPattern pattern;
  pattern.protocol = ascii_lowercase(text.substr(0, colon));
  if (pattern.protocol != "http" && pattern.protocol != "https")
    return unsupported(text, "only http and https addresses make a pattern");
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//"))
    return unsupported(text, "no authority");
  rest.remove_prefix(2);

  // The authority ends at the first '/', '?' or '#'. What follows keeps that character, so a path
  // starts with '/' whenever it is not empty.
  std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos)
    return unsupported(text, "user information is not supported");
  // The pattern cannot name user information, so it accepts an address whatever user and password
  // that address carries.
  pattern.username = std::string(wildcard);
  pattern.password = std::string(wildcard);

  std::size_t port_colon = authority.find(':');
  auto hostname = canonical_hostname(text, authority.substr(0, port_colon));
  if (!hostname)
    return Failure{hostname.error()};
  pattern.hostname = hostname.value();
  // Without a port in the address only the scheme's default port matches, and naming the
  // default port means the same.
  if (port_colon != std::string_view::npos) {
    std::string_view digits = authority.substr(port_colon + 1);
    auto port = std::all_of(digits.begin(), digits.end(), is_ascii_digit) ? parse_decimal(digits)
                                                                          : std::nullopt;
    if (!port || *port > 65535)
      return unsupported(text, "malformed port");
    if (*port != *default_port_of(pattern.protocol))
      pattern.port = std::to_string(*port);
  }

  // The fragment is cut off before the query is looked for. "/a?x=1#top" gives path "/a", query
  // "x=1" and fragment "top".
  std::size_t hash_start = rest.find('#');
  std::string_view before_hash = rest.substr(0, hash_start);
  std::optional<std::string_view> hash;
  if (hash_start != std::string_view::npos)
    hash = rest.substr(hash_start + 1);
  std::size_t search_start = before_hash.find('?');
  std::string_view pathname = before_hash.substr(0, search_start);
  std::optional<std::string_view> search;
  if (search_start != std::string_view::npos)
    search = before_hash.substr(search_start + 1);

  // Steps from one slash to the next, looking at each segment. "/a/../b" is refused on "..", since
  // the parser would resolve it and a literal path with dot segments could then never match.
  for (std::size_t start = 0; start < pathname.size();) {
    std::size_t slash = pathname.find('/', start + 1);
    std::string_view segment = pathname.substr(
        start + 1, slash == std::string_view::npos ? std::string_view::npos : slash - start - 1);
    if (segment == "." || segment == "..")
      return unsupported(text, "dot segments in the path");
    if (slash == std::string_view::npos)
      break;
    start = slash;
  }
  auto path = literal_component(text, pathname, "/", "the path");
  if (!path)
    return Failure{path.error()};
  pattern.pathname =
      (path.value().empty() || path.value() == "/") ? std::string(wildcard) : path.value();

  auto widen = [&](std::optional<std::string_view> part, std::string_view what,
                   std::string& out) -> Status {
    if (!part || part->empty()) {
      out = std::string(wildcard);
      return {};
    }
    auto literal = literal_component(text, *part, "=&/", what);
    if (!literal)
      return Failure{literal.error()};
    out = literal.value();
    return {};
  };
  if (auto status = widen(search, "the query", pattern.search); !status)
    return Failure{status.error()};
  if (auto status = widen(hash, "the fragment", pattern.hash); !status)
    return Failure{status.error()};
  return pattern;
}

Result<ParsedUrl> parse_absolute_url(std::string_view text) {
  // The text reaches libcurl as a C string, which would end at a NUL and parse less than was
  // given.
  if (text.find('\0') != std::string_view::npos)
    return Failure{"address holds a NUL character"};
  UrlHandle url;
  if (!url.handle)
    std::abort();
  // A string_view need not end in NUL, so a terminated copy is made for libcurl.
  std::string owned(text);
  CURLUcode code = curl_url_set(url.handle.get(), CURLUPART_URL, owned.c_str(), 0);
  if (code != CURLUE_OK)
    return Failure{curl_url_strerror(code)};
  ParsedUrl parsed;
  const std::pair<CURLUPart, std::string*> parts[] = {
      {CURLUPART_URL, &parsed.text},      {CURLUPART_SCHEME, &parsed.scheme},
      {CURLUPART_USER, &parsed.username}, {CURLUPART_PASSWORD, &parsed.password},
      {CURLUPART_HOST, &parsed.host},     {CURLUPART_PATH, &parsed.path},
      {CURLUPART_QUERY, &parsed.query},   {CURLUPART_FRAGMENT, &parsed.fragment}};
  for (const auto& [part, out] : parts) {
    auto value = url_part(url.handle.get(), part);
    if (!value)
      return Failure{value.error()};
    *out = std::move(value).value();
  }
  auto port_text = url_part(url.handle.get(), CURLUPART_PORT);
  if (!port_text)
    return Failure{port_text.error()};
  // An address without a port leaves parsed.port unset; the port libcurl reports is checked
  // against the same 65535 bound as a pattern's.
  if (!port_text.value().empty()) {
    auto port = parse_decimal(port_text.value());
    if (!port || *port > 65535)
      return Failure{"malformed port"};
    parsed.port = static_cast<std::uint16_t>(*port);
  }
  return parsed;
}

bool url_pattern_matches(const UrlPattern& pattern, std::string_view address) {
  // An address libcurl cannot parse matches no pattern.
  auto parsed = parse_absolute_url(address);
  if (!parsed)
    return false;
  const ParsedUrl& url = parsed.value();
  std::string scheme = ascii_lowercase(url.scheme);
  std::string port;
  // Brings the address's port to the same text form the pattern uses: empty for the scheme's
  // default, digits otherwise. A scheme with no default port always keeps its number.
  if (url.port && *url.port != default_port_of(scheme))
    port = std::to_string(*url.port);
  // Only the host is compared without regard to ASCII case; the path, query and fragment must
  // match byte for byte, so "/A" does not match "/a".
  bool hostname_matches =
      pattern.hostname == wildcard || equal_ignoring_ascii_case(pattern.hostname, url.host);
  return component_matches(pattern.protocol, scheme) &&
         component_matches(pattern.username, url.username) &&
         component_matches(pattern.password, url.password) && hostname_matches &&
         component_matches(pattern.port, port) && component_matches(pattern.pathname, url.path) &&
         component_matches(pattern.search, url.query) &&
         component_matches(pattern.hash, url.fragment);
}

}  // namespace zq::shell
