// Semantic versions as the package facts and the release manifest write them: parsing, the
// text form and precedence. Pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zq::updater {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"; empty when none
  std::string build;        // without the "+"; ignored when comparing
};

// "major.minor.patch" with an optional "-pre.release" and "+build", numbers without leading zeros.
Result<SemanticVersion> parse_semantic_version(std::string_view text);
std::string format_semantic_version(const SemanticVersion& version);
// Precedence: numbers, then a pre-release sorts before the release; build data never counts.
std::strong_ordering compare_semantic_versions(const SemanticVersion& left,
                                               const SemanticVersion& right);

}  // namespace zq::updater
