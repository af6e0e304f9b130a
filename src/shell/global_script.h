// The global script interface placed into every top-level page: the core object with its
// command call, then the start-at-logon, process and update plugin parts, in that order. Built
// once when the window is made; the token ties the page's calls to these scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zq::shell {

// The name of the global object and of the engine's message handler behind it.
inline constexpr std::string_view global_object_name = "__ZANDRELQUOVE__";
inline constexpr std::string_view message_handler_name = "zandrelquove";

// The four scripts, in the order they are placed into a page.
std::vector<std::string> global_scripts(const std::string& token);

}  // namespace zq::shell
