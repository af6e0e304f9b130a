// The release key and the check of the release manifest against its detached signature, both
// given as base64 of a whole minisign file. Called by the update run (and, for the key, by the
// update plugin) on the asynchronous runtime; no state, no files, any thread.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "updater/minisign.h"

namespace zq::updater {

// The configured key text (base64 of a minisign public-key file) read afresh.
Result<MinisignPublicKey> decode_release_key(std::string_view key_text);

// Success only for a current (pre-hashed) signature of exactly these bytes by the release key.
Status verify_manifest_signature(std::string_view manifest, std::string_view signature_text,
                                 std::string_view key_text);

}  // namespace zq::updater
