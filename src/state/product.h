// The build-time identity of the product: its name, version and application identifier.
// Plain constants, readable from any thread; the data directory is named after the identifier.
#pragma once

#include <string_view>

namespace zq::state {

inline constexpr std::string_view product_name = "ZandrelQuove Player";
inline constexpr std::string_view product_version = "0.2.0";
inline constexpr std::string_view product_identifier = "com.zandrelquove.player";

}  // namespace zq::state
