// Minisign public keys and signatures: the standard base64 decoder with its error texts, the key
// and signature lines, and the Ed25519 checks over a file or its BLAKE2b-512 digest. Used by the
// manifest check and by the update plugin for the installer. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zq::updater {

inline constexpr std::string_view minisign_encoding_error = "Invalid encoding in minisign data";
inline constexpr std::string_view minisign_algorithm_error =
    "This signature algorithm is not supported by this implementation";

// Standard base64 (RFC 4648, "+" and "/", canonical "=" padding). Failure texts name the byte
// value and its offset in decimal: "Invalid symbol {}, offset {}.", "Invalid last symbol {},
// offset {}.", "Invalid input length: {}" (symbols), "Invalid padding".
Result<std::string> decode_base64(std::string_view text);

// Nothing when the bytes are UTF-8, else the error's text with its position.
std::optional<std::string> utf8_error_text(std::string_view bytes);

// The lines of a text split at line feeds; a carriage return before a line feed belongs to the
// line end, and a last line without a line feed counts.
std::vector<std::string_view> minisign_lines(std::string_view text);

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 digest; "Ed": over the bytes themselves
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key line of a public-key file (base64 of "Ed" + key id + key).
Result<MinisignPublicKey> parse_minisign_key_line(std::string_view line);
// A whole signature file: the texts are `minisign_encoding_error` or `minisign_algorithm_error`.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);
using MinisignDigest = std::array<std::uint8_t, 64>;

// The BLAKE2b-512 digest that a pre-hashed signature signs, taken piece by piece, so that a
// download need not be held in memory to be checked.
class MinisignHasher {
 public:
  MinisignHasher();
  ~MinisignHasher();
  MinisignHasher(MinisignHasher&&) noexcept;
  MinisignHasher& operator=(MinisignHasher&&) noexcept;
  void add(std::string_view piece);
  MinisignDigest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The checks in the order key id, algorithm (only pre-hashed signatures: a legacy one is
// refused), signature over the digest of the data, global signature over the signature and the
// trusted comment.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data);
Status verify_minisign_digest(const MinisignPublicKey& key, const MinisignSignature& signature,
                              const MinisignDigest& digest);

}  // namespace zq::updater
