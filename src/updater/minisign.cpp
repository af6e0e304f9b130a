/*
 * Minisign keys and signatures on top of libsodium. `decode_base64` is a strict decoder for the
 * standard alphabet, `minisign_lines` splits decoded files, and the two parsers cut fixed-size
 * fields out of decoded lines. Verification hashes the data with BLAKE2b-512 through
 * `MinisignHasher`, then checks two Ed25519 signatures: one over that digest, and a global one
 * over the first signature plus the trusted comment. `ensure_sodium` runs before any libsodium
 * call.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace zq::updater {
namespace {

// Uses the standard alphabet; the URL-safe `-` and `_` give -1.
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

std::string symbol_error(std::string_view what, unsigned char byte, std::size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) +
         ".";
}

void ensure_sodium() {
  // Without the library's start nothing here can be trusted; it only fails on a broken system.
  static const bool ready = sodium_init() >= 0;
  if (!ready)
    std::abort();
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& target, std::string_view source) {
  // Copies exactly N bytes, so `source` must be at least that long. The callers' size checks
  // ensure it.
  std::memcpy(target.data(), source.data(), N);
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  std::size_t symbols = 0;
  while (symbols < text.size() && text[symbols] != '=') {
    unsigned char c = static_cast<unsigned char>(text[symbols]);
    if (symbol_value(c) < 0)
      return Failure{symbol_error("Invalid symbol", c, symbols)};
    ++symbols;
  }
  for (std::size_t i = symbols; i < text.size(); ++i) {
    if (text[i] != '=') {
      // Padding in the middle of the text is a symbol out of place.
      return Failure{symbol_error("Invalid symbol", '=', symbols)};
    }
  }
  // A single leftover symbol carries only 6 bits, too few for a byte.
  if (symbols % 4 == 1)
    return Failure{"Invalid input length: " + std::to_string(symbols)};
  std::size_t padding = text.size() - symbols;
  // Six symbols need (4 - 2) % 4 = 2 padding characters; eight need none. So "QQ" without "==" is
  // refused.
  if (padding != (4 - symbols % 4) % 4)
    return Failure{std::string("Invalid padding")};
  if (symbols % 4 != 0) {
    unsigned char last = static_cast<unsigned char>(text[symbols - 1]);
    // Two leftover symbols hold 12 bits but make one byte, so the last symbol's low 4 bits must be
    // zero. Three hold 18 bits for two bytes, leaving 2 bits that must be zero.
    int unused_bits_mask = symbols % 4 == 2 ? 0x0f : 0x03;
    if ((symbol_value(last) & unused_bits_mask) != 0)
      return Failure{symbol_error("Invalid last symbol", last, symbols - 1)};
  }
  std::string bytes;
  bytes.reserve(symbols * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // `buffer` is never cleared; old high bits fall off the 32-bit unsigned value, and the 0xff
    // mask keeps only the byte just completed.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(symbol_value(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return bytes;
}

std::optional<std::string> utf8_error_text(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xe  ? 3
                         : (c >> 3) == 0x1e ? 4
                                            : 0;
    // A sequence cut off at the end of the bytes is invalid.
    bool valid = length != 0 && i + length <= bytes.size();
    char32_t code_point = length == 1   ? c
                          : length == 2 ? (c & 0x1f)
                          : length == 3 ? (c & 0x0f)
                                        : (c & 0x07);
    for (std::size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xc0) != 0x80)
        valid = false;
      code_point = (code_point << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
    if (valid && ((length == 2 && code_point < 0x80) || (length == 3 && code_point < 0x800) ||
                  (length == 4 && (code_point < 0x10000 || code_point > 0x10ffff)) ||
                  (code_point >= 0xd800 && code_point <= 0xdfff))) {
      valid = false;
    }
    if (!valid)
      return "invalid utf-8 sequence from index " + std::to_string(i);
    i += length;
  }
  return std::nullopt;
}

// Splits on line feed and drops a carriage return before it. Empty text gives no lines, and a
// final line feed adds no empty line, so "a\n" gives just "a".
std::vector<std::string_view> minisign_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return lines;
}

Result<MinisignPublicKey> parse_minisign_key_line(std::string_view line) {
  auto bytes = decode_base64(line);
  // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id at offset 2 and a 32-byte public key
  // at offset 10.
  if (!bytes || bytes.value().size() != 42)
    return Failure{std::string(minisign_encoding_error)};
  const std::string& raw = bytes.value();
  if (raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D'))
    return Failure{std::string(minisign_algorithm_error)};
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(raw).substr(10, 32));
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  Failure encoding{std::string(minisign_encoding_error)};
  std::vector<std::string_view> lines = minisign_lines(text);
  if (lines.size() < 4)
    return encoding;
  auto signature_line = decode_base64(lines[1]);
  // The 74 bytes are a 2-byte tag, an 8-byte key id and a 64-byte signature.
  if (!signature_line || signature_line.value().size() != 74)
    return encoding;
  if (!lines[2].starts_with(trusted_prefix))
    return encoding;
  auto global = decode_base64(lines[3]);
  if (!global || global.value().size() != 64)
    return encoding;
  const std::string& raw = signature_line.value();
  MinisignSignature signature;
  // "ED" marks a signature over the digest. "Ed" parses, but `verify_minisign_digest` refuses it.
  if (raw.compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (raw.compare(0, 2, "Ed") != 0) {
    return Failure{std::string(minisign_algorithm_error)};
  }
  copy_bytes(signature.key_id, std::string_view(raw).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(raw).substr(10, 64));
  // The trusted comment is kept untrimmed, because the global signature covers exactly these
  // bytes.
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_bytes(signature.global_signature, global.value());
  return signature;
}

struct MinisignHasher::State {
  crypto_generichash_state hash;
};

// The hash state lives behind `state_`, so a move transfers the pointer. A moved-from hasher holds
// no state and must not be used.
MinisignHasher::MinisignHasher() : state_(std::make_unique<State>()) {
  ensure_sodium();
  // No key and a 64-byte output, which `finish` depends on.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}
MinisignHasher::~MinisignHasher() = default;
MinisignHasher::MinisignHasher(MinisignHasher&&) noexcept = default;
MinisignHasher& MinisignHasher::operator=(MinisignHasher&&) noexcept = default;

void MinisignHasher::add(std::string_view piece) {
  crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(piece.data()),
                            piece.size());
}

MinisignDigest MinisignHasher::finish() {
  static_assert(crypto_generichash_BYTES_MAX == std::tuple_size_v<MinisignDigest>);
  MinisignDigest digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return digest;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data) {
  MinisignHasher hasher;
  hasher.add(data);
  // Hashes the whole data at once. Streamed data can go through a `MinisignHasher` and then
  // `verify_minisign_digest` with the same result.
  return verify_minisign_digest(key, signature, hasher.finish());
}

Status verify_minisign_digest(const MinisignPublicKey& key, const MinisignSignature& signature,
                              const MinisignDigest& digest) {
  ensure_sodium();
  // The key id is compared before any cryptography, so a signature by another key is reported as
  // such.
  if (key.key_id != signature.key_id) {
    return Failure{"The signature was created with a different key than the one provided"};
  }
  // One rule for everything the release key signs: the installer refuses the legacy form as the
  // manifest does.
  if (!signature.prehashed)
    return Failure{"Unexpected signature algorithm"};
  const Failure failed{"The signature verification failed"};
  // The first signature covers the 64-byte digest, not the data itself.
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                  key.key.data()) != 0) {
    return failed;
  }
  // The global message is the 64 signature bytes followed by the trusted comment's bytes, which
  // binds the comment to this signature.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0) {
    return failed;
  }
  return {};
}

}  // namespace zq::updater
