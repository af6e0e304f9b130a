// The global script interface placed into every top-level page: the core object with its
// command call, then the start-at-logon, process and update plugin parts, in that order; and
// the bridge's own script, which alone reaches the engine's message handler from a world of
// its own. Built once when the window is made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zq::shell {

// The name of the global object and of the engine's message handler behind it.
inline constexpr std::string_view global_object_name = "__ZANDRELQUOVE__";
inline constexpr std::string_view message_handler_name = "zandrelquove";

// The script world that holds the message handler and the bridge's script. Page script runs in
// the page's own world and cannot reach into this one: not its handler, not its globals.
inline constexpr std::string_view bridge_world_name = "zandrelquove-bridge";

// The four scripts of the page's world, in the order they are placed into a page.
std::vector<std::string> global_scripts();

// The script of the bridge's world: it takes the core object's calls from the top-level
// document, adds that document's address and hands them to the message handler.
std::string bridge_world_script();

}  // namespace zq::shell
