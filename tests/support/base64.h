// Standard base64 (with padding) both ways, for tests that build or read what the player sends
// and receives in that form. Test threads only.
#pragma once

#include <sodium.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace zq::test_support {

inline std::string base64_of(std::string_view bytes) {
  if (sodium_init() < 0)
    std::abort();
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

// The bytes of the text; "<not base64>" when it is not base64, so that a comparison shows it.
inline std::string bytes_of_base64(std::string_view text) {
  if (sodium_init() < 0)
    std::abort();
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "<not base64>";
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace zq::test_support
