// The offline page shown in the player window while the player page cannot be loaded: one
// self-contained document with five placeholders, filled by `render_offline_page`. Constant.
#pragma once

#include <string_view>

namespace zq::page {

// Holds __TARGET__, __FAILURES__, __LABEL__, __UNTIL__ and __FOOTER__, each exactly once.
extern const std::string_view offline_page_template;

}  // namespace zq::page
