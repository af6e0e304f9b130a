/*
 * Turns base64 text into minisign material. Both the key and the signature text are trimmed of
 * White_Space, decoded and refused unless the bytes are valid UTF-8. The key's decoded file is
 * split into lines, and the first line that is neither blank nor an untrusted comment is parsed as
 * the key. The signature is checked against the manifest bytes with `verify_minisign`. Each step's
 * failure is returned at once, with the step named in its text.
 */
#include "updater/manifest_signature.h"

#include <string>

#include "state/text.h"

namespace zq::updater {

Result<MinisignPublicKey> decode_release_key(std::string_view key_text) {
  auto decoded = decode_base64(state::trim_white_space(key_text));
  if (!decoded)
    return Failure{decoded.error()};
  if (auto invalid = utf8_error_text(decoded.value()))
    return Failure{*invalid};
  for (std::string_view line : minisign_lines(decoded.value())) {
    line = state::trim_white_space(line);
    if (line.empty())
      continue;
    if (line.size() >= 17 && line.starts_with("untrusted comment"))
      continue;
    // Only this first key line is tried; if it is bad, later lines are not examined.
    return parse_minisign_key_line(line);
  }
  return Failure{"no key line in updater pubkey"};
}

Status verify_manifest_signature(std::string_view manifest, std::string_view signature_text,
                                 std::string_view key_text) {
  auto key = decode_release_key(key_text);
  if (!key)
    return Failure{key.error()};
  auto decoded = decode_base64(state::trim_white_space(signature_text));
  if (!decoded)
    return Failure{"manifest signature not base64: " + decoded.error()};
  if (auto invalid = utf8_error_text(decoded.value()))
    return Failure{*invalid};
  auto signature = parse_minisign_signature(decoded.value());
  if (!signature)
    return Failure{"malformed manifest signature: " + signature.error()};
  if (Status verified = verify_minisign(key.value(), signature.value(), manifest); !verified) {
    return Failure{"manifest signature verification failed: " + verified.error()};
  }
  return {};
}

}  // namespace zq::updater
