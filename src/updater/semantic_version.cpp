/*
 * Parses, prints and orders semantic versions. Parsing cuts off "+build" at the first plus, then
 * "-pre-release" at the first dash of what remains, and requires exactly three dot-separated
 * numbers. Ordering compares the core numbers, then ranks a release above a pre-release, then
 * compares identifier by identifier through `split_dots` and `compare_identifier`; build data is
 * never read.
 */
#include "updater/semantic_version.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace zq::updater {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_numeric(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Always returns at least one part and keeps empty pieces: "1..2" gives "1", "", "2", and "" gives
// one empty part. The validators reject a version on such an empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos)
      return parts;
    start = dot + 1;
  }
}

// Rejects empty text, non-digits and leading zeros ("0" passes, "01" does not). The check runs
// before each multiply-add: 18446744073709551615 is accepted, and 18446744073709551616 fails at
// its last digit.
std::optional<std::uint64_t> version_number(std::string_view text) {
  if (!is_numeric(text) || (text.size() > 1 && text[0] == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Each part must be a non-empty run of [0-9A-Za-z-]. Leading zeros are refused only in all-digit
// parts and only when asked, so pre-release "alpha.01" fails while build "001" passes.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (std::string_view part : split_dots(text)) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char))
      return false;
    if (numeric_without_leading_zero && is_numeric(part) && part.size() > 1 && part[0] == '0')
      return false;
  }
  return true;
}

// Digit-only identifiers rank below any with other characters ("2" < "alpha"). Two numbers compare
// by length first, so "2" < "10", and other identifiers compare bytewise, so "B" < "a".
std::strong_ordering compare_identifier(std::string_view left, std::string_view right) {
  bool left_numeric = is_numeric(left);
  bool right_numeric = is_numeric(right);
  if (left_numeric && right_numeric) {
    // Without leading zeros the longer number is the larger one; no overflow for long digits.
    if (left.size() != right.size())
      return left.size() <=> right.size();
    return left.compare(right) <=> 0;
  }
  if (left_numeric != right_numeric)
    return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

}  // namespace

// The build is cut off first so that a dash inside it ("1.0.0+x-y") is not taken for a
// pre-release. "1.2.3-rc.1+exp.sha" gives build "exp.sha", pre-release "rc.1" and core 1, 2, 3. An
// empty suffix such as "1.0.0-" fails on its empty part.
Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  Failure invalid{"invalid semantic version \"" + std::string(text) + "\""};
  SemanticVersion version;
  std::string_view rest = text;
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build, false))
      return invalid;
    rest = rest.substr(0, plus);
  }
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true))
      return invalid;
    rest = rest.substr(0, dash);
  }
  std::vector<std::string_view> core = split_dots(rest);
  if (core.size() != 3)
    return invalid;
  auto major = version_number(core[0]);
  auto minor = version_number(core[1]);
  auto patch = version_number(core[2]);
  if (!major || !minor || !patch)
    return invalid;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// Leaves out an empty pre-release or build, so "-" and "+" appear only with text after them.
std::string format_semantic_version(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty())
    text += "-" + version.pre_release;
  if (!version.build.empty())
    text += "+" + version.build;
  return text;
}

std::strong_ordering compare_semantic_versions(const SemanticVersion& left,
                                               const SemanticVersion& right) {
  if (auto order = left.major <=> right.major; order != 0)
    return order;
  if (auto order = left.minor <=> right.minor; order != 0)
    return order;
  if (auto order = left.patch <=> right.patch; order != 0)
    return order;
  // The side without a pre-release ranks higher, because true > false: "1.0.0" > "1.0.0-rc". Two
  // empty pre-releases are equal.
  if (left.pre_release.empty() || right.pre_release.empty())
    return left.pre_release.empty() <=> right.pre_release.empty();
  std::vector<std::string_view> left_parts = split_dots(left.pre_release);
  std::vector<std::string_view> right_parts = split_dots(right.pre_release);
  for (std::size_t i = 0; i < left_parts.size() && i < right_parts.size(); ++i)
    if (auto order = compare_identifier(left_parts[i], right_parts[i]); order != 0)
      return order;
  // When all shared identifiers are equal, the longer list wins: "rc.1" < "rc.1.1".
  return left_parts.size() <=> right_parts.size();
}

}  // namespace zq::updater
