/*
 * Reports a key as held when its hex code appears among the words of keys-down.txt; tap_key
 * appends a down line and an up line for the key to sent-input.txt.
 */
#include "platform/keyboard.h"

#include <cstdio>
#include <sstream>

#include "platform/standin_files.h"

namespace zq::platform {
namespace {

std::string key_text(std::uint8_t virtual_key) {
  char text[8];
  // The key is written as two hex digits: 0x41 becomes "0x41", 8 becomes "0x08".
  std::snprintf(text, sizeof text, "0x%02x", virtual_key);
  return text;
}

}  // namespace

bool key_held(std::uint8_t virtual_key) {
  std::optional<std::string> text = read_standin_file("keys-down.txt");
  if (!text)
    return false;
  std::istringstream keys(*text);
  std::string key;
  while (keys >> key) {
    try {
      // Base 16 takes the code with or without "0x", so "41" and "0x41" both match 0x41.
      if (std::stoul(key, nullptr, 16) == virtual_key)
        return true;
    } catch (...) {
      // A word that is not a key code holds nothing down.
    }
  }
  return false;
}

void tap_key(std::uint8_t virtual_key) {
  (void)append_standin_file("sent-input.txt",
                            "down " + key_text(virtual_key) + "\nup " + key_text(virtual_key));
}

}  // namespace zq::platform
