/*
 * Reads, checks, writes and caches the dashboard credentials. validate_credentials normalises an
 * address and a token. credentials_file_text seals the token for the current user and stores it
 * base64-encoded behind protected_token_marker, and parse_credentials_file undoes that and runs
 * the same validation. load_credentials returns the cache or reads channel.json while holding
 * credentials_lock. set_channel writes the file atomically before it puts the new value in the
 * cache, so the cache takes new credentials only after their write has succeeded.
 */
#include "channel/credentials.h"

#include <sodium.h>

#include <mutex>

#include "platform/data_protection.h"
#include "platform/files.h"
#include "state/atomic_file.h"
#include "state/log_file.h"
#include "state/paths.h"
#include "state/strict_json.h"
#include "state/text.h"

namespace zq::channel {
namespace {

constexpr std::string_view https_prefix = "https://";

// Guards only the cache; a load holds it across its file read so loads never interleave.
std::mutex credentials_lock;
// Empty until a load finds a usable file or set_channel writes one. A missing or unusable file
// leaves it empty, so each later load reads the file again.
std::optional<Credentials> credentials_cache;

std::string base64_of(std::string_view bytes) {
  std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL),
                      '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.pop_back();  // the terminating NUL
  return encoded;
}

std::optional<std::string> bytes_of_base64(std::string_view text) {
  // Base64 never decodes to more bytes than it has characters, so a buffer the size of the text is
  // always big enough; it is cut to the decoded length afterwards.
  std::string decoded(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Requiring the decoder to have stopped at the text's end rejects a value that has unread
  // characters left over.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  decoded.resize(length);
  return decoded;
}

std::optional<std::string> token_of_member(const std::string& member) {
  // A member without the marker is taken as a clear token. For a marked member, a failure in the
  // base64 or in unsealing makes the whole file unusable; the raw text is not used instead.
  if (!member.starts_with(protected_token_marker))
    return member;
  auto sealed = bytes_of_base64(std::string_view(member).substr(protected_token_marker.size()));
  if (!sealed)
    return std::nullopt;
  auto token = platform::unprotect_for_user(*sealed);
  if (!token)
    return std::nullopt;
  return std::move(token).value();
}

}  // namespace

std::optional<Credentials> validate_credentials(std::string_view api_url, std::string_view token) {
  // Invalid UTF-8 cannot come from the page (its arguments are JSON strings), but a file can
  // hold anything: such values are unusable rather than trimmed as text.
  if (state::decode_utf8_lossy(api_url) != api_url || state::decode_utf8_lossy(token) != token)
    return std::nullopt;
  std::string_view address = state::trim_white_space(api_url);
  while (address.ends_with('/'))
    address.remove_suffix(1);
  if (!address.starts_with(https_prefix) || address.size() <= https_prefix.size())
    return std::nullopt;
  std::string_view trimmed_token = state::trim_white_space(token);
  if (trimmed_token.empty())
    return std::nullopt;
  return Credentials{std::string(address), std::string(trimmed_token)};
}

std::optional<std::filesystem::path> channel_file_path() {
  auto folder = state::data_dir();
  if (!folder)
    return std::nullopt;
  return *folder / "channel.json";
}

Result<std::string> credentials_file_text(const Credentials& credentials) {
  auto sealed = platform::protect_for_user(credentials.token);
  if (!sealed)
    return Failure{"the token cannot be protected: " + sealed.error()};
  // Only the token is sealed; the address is written in clear.
  return "{\"apiUrl\":" + state::json_quoted(credentials.api_url) + ",\"token\":" +
         state::json_quoted(std::string(protected_token_marker) + base64_of(sealed.value())) + "}";
}

std::optional<Credentials> parse_credentials_file(std::string_view text) {
  std::optional<nlohmann::json> value = state::parse_strict_json(text);
  if (!value || !value->is_object())
    return std::nullopt;
  auto fields = state::record_fields(*value, {"apiUrl", "token"}, 2);
  if (!fields)
    return std::nullopt;
  auto api_url = state::required_field((*fields)[0], state::json_string);
  auto token_member = state::required_field((*fields)[1], state::json_string);
  if (!api_url || !token_member)
    return std::nullopt;
  auto token = token_of_member(*token_member);
  if (!token)
    return std::nullopt;
  // A hand-edited file goes through the same validation as set_channel's arguments, so loaded
  // credentials are always normalised.
  return validate_credentials(*api_url, *token);
}

std::optional<Credentials> load_credentials() {
  std::lock_guard lock(credentials_lock);
  if (credentials_cache)
    return credentials_cache;
  auto path = channel_file_path();
  if (!path)
    return std::nullopt;
  auto text = platform::read_file(*path);
  if (!text)
    return std::nullopt;
  credentials_cache = parse_credentials_file(text.value());
  return credentials_cache;
}

Status set_channel(std::string_view api_url, std::string_view token) {
  auto credentials = validate_credentials(api_url, token);
  if (!credentials)
    return Failure{"refusing unusable channel credentials"};
  // Credentials equal to the loaded ones are already in the file, so success is returned without
  // rewriting or logging. This load may itself read and cache the file.
  if (load_credentials() == credentials)
    return {};
  auto path = channel_file_path();
  if (!path)
    return Failure{"no config directory"};
  if (Status made = platform::create_directories(path->parent_path()); !made)
    return made;
  auto text = credentials_file_text(*credentials);
  if (!text)
    return Failure{text.error()};
  if (Status written = state::write_atomic(*path, text.value()); !written)
    return written;
  {
    // The cache is replaced only after the atomic write has succeeded; any failure above leaves
    // its old value.
    std::lock_guard lock(credentials_lock);
    credentials_cache = std::move(credentials);
  }
  state::kiosk_log("shell channel: credentials updated");
  return {};
}

void clear_cached_credentials() {
  std::lock_guard lock(credentials_lock);
  // The next load_credentials reads channel.json again.
  credentials_cache.reset();
}

}  // namespace zq::channel
