// Protecting a secret for the signed-in user: sealed bytes that only this user on this machine
// can open again (a per-user key in the stand-in desktop's state folder, bound to the machine's
// id in /etc/machine-id). No prompt, no lock; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace zq::platform {

// The sealed form of `secret` (binary); creates the user's key on first use. Fails on a machine
// without a machine id.
Result<std::string> protect_for_user(std::string_view secret);

// The secret back; a failure when the bytes were changed, were sealed with another user's key
// or on another machine (or by a version that did not bind seals to the machine), or the user
// has no key.
Result<std::string> unprotect_for_user(std::string_view protected_bytes);

}  // namespace zq::platform
