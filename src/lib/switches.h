// The two maintenance switches of the player program, matched on the raw arguments before
// anything else happens. Pure; main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zq::lib {

inline constexpr std::string_view register_supervision_switch = "--register-supervision";
inline constexpr std::string_view restore_desktop_switch = "--restore-desktop";

enum class Switch { none, register_supervision, restore_desktop };

// `arguments` without the program's path. An argument counts only when byte for byte equal to
// a switch, in any position; --register-supervision wins over --restore-desktop.
Switch match_switch(const std::vector<std::string>& arguments);

}  // namespace zq::lib
