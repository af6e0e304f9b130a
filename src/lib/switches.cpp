/*
 * Scans the arguments for exact, whole-argument matches of the two switches, in any position. The
 * supervision switch is checked first, so it wins when both are given.
 */
#include "lib/switches.h"

#include <algorithm>

namespace zq::lib {

Switch match_switch(const std::vector<std::string>& arguments) {
  auto given = [&](std::string_view name) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](const std::string& argument) { return argument == name; });
  };
  if (given(register_supervision_switch))
    return Switch::register_supervision;
  if (given(restore_desktop_switch))
    return Switch::restore_desktop;
  return Switch::none;
}

}  // namespace zq::lib
