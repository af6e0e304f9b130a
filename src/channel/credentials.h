// The dashboard credentials: their check, `channel.json` with the token sealed for this user,
// the process-wide cache behind the credentials lock, and the `set_channel` page command.
// `set_channel` and the cache clearing run on the event-loop thread, loads on the channel task.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zq::channel {

// Always normalised: `api_url` begins with "https://" and has no trailing "/", neither member
// has surrounding white space, the token is not empty.
struct Credentials {
  std::string api_url;
  std::string token;
  bool operator==(const Credentials&) const = default;
};

// Marks a `token` member that holds the sealed token (base64) rather than the token itself.
inline constexpr std::string_view protected_token_marker = "protected:";

// The normalised credentials, or nothing when they are unusable.
std::optional<Credentials> validate_credentials(std::string_view api_url, std::string_view token);

// The data directory joined with "channel.json"; nothing without a data directory.
std::optional<std::filesystem::path> channel_file_path();

// The compact file form {"apiUrl":..,"token":"protected:<base64>"}; a failure when the token
// cannot be sealed.
Result<std::string> credentials_file_text(const Credentials& credentials);
// The credentials of a file's text (sealed or clear token), already validated; nothing when the
// text is not a usable record.
std::optional<Credentials> parse_credentials_file(std::string_view text);

// The cached credentials, else those of `channel.json` (cached when usable), else nothing.
std::optional<Credentials> load_credentials();

// The body of `set_channel`: nothing written when the credentials equal the loaded ones.
Status set_channel(std::string_view api_url, std::string_view token);

// Forgets the cached credentials (deactivation); `channel.json` is the caller's to remove.
void clear_cached_credentials();

}  // namespace zq::channel
