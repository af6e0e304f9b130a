/*
 * Checks how match_switch picks one switch from a command-line argument list. An argument must
 * equal a switch name byte for byte, its position does not matter, and registration wins whenever
 * both switches are present.
 */
#include "lib/switches.h"

#include <gtest/gtest.h>

namespace zq::lib {
namespace {

TEST(MatchSwitch, Table) {
  struct Case {
    std::vector<std::string> arguments;
    Switch expected;
  };
  // The last case is built with length 18, so it keeps a trailing NUL byte that a plain literal
  // would drop. This checks that the match compares the full length of each argument.
  const Case cases[] = {
      {{}, Switch::none},
      {{"--register-supervision"}, Switch::register_supervision},
      {{"a", "--register-supervision", "b"}, Switch::register_supervision},
      {{"a", "b", "--register-supervision"}, Switch::register_supervision},
      {{"--restore-desktop"}, Switch::restore_desktop},
      {{"x", "--restore-desktop"}, Switch::restore_desktop},
      // Both given, in either order: registration only.
      {{"--restore-desktop", "--register-supervision"}, Switch::register_supervision},
      {{"--register-supervision", "--restore-desktop"}, Switch::register_supervision},
      // Anything but the exact bytes matches nothing.
      {{"--Register-Supervision"}, Switch::none},
      {{"--REGISTER-SUPERVISION"}, Switch::none},
      {{"--register-supervision=1"}, Switch::none},
      {{"--register-supervision "}, Switch::none},
      {{" --restore-desktop"}, Switch::none},
      {{"--restore-desktop\xff"}, Switch::none},
      {{"-restore-desktop"}, Switch::none},
      {{std::string("--restore-desktop\0", 18)}, Switch::none},
  };
  // On failure each case prints its arguments in brackets, so leading or trailing spaces stay
  // visible.
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& argument : c.arguments)
      shown += "[" + argument + "]";
    EXPECT_EQ(match_switch(c.arguments), c.expected) << shown;
  }
}

}  // namespace
}  // namespace zq::lib
