#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace zq::platform {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

constexpr const char* key_file_name = "data-protection.key";
// Names what the derived key is for, so that no other use of the user's key can meet it.
constexpr std::string_view seal_label{"zandrelquove seal for this machine\0", 35};

void ensure_sodium() {
  // sodium_init may run any number of times; only a failure (no randomness) matters.
  if (sodium_init() < 0)
    std::abort();
}

std::optional<std::filesystem::path> key_path() {
  auto folder = standin_state_dir();
  if (!folder)
    return std::nullopt;
  return *folder / key_file_name;
}

Result<Key> read_key(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes)
    return Failure{"the user's data-protection key cannot be read: " + bytes.error()};
  if (bytes.value().size() != crypto_secretbox_KEYBYTES)
    return Failure{"the user's data-protection key is damaged"};
  Key key;
  std::copy(bytes.value().begin(), bytes.value().end(), key.begin());
  sodium_memzero(bytes.value().data(), bytes.value().size());
  return key;
}

Failure errno_failure(std::string_view what) {
  return Failure{std::string(what) + ": " + error_text(errno)};
}

// The key appears whole and readable by its owner only, or not at all: it is written to a
// private temporary file and linked into place, so two processes that race both end up with
// the one key that won.
Result<Key> create_key(const std::filesystem::path& path) {
  if (Status made = platform::create_directories(path.parent_path()); !made)
    return Failure{"the user's data-protection folder cannot be created: " + made.error()};
  Key key;
  randombytes_buf(key.data(), key.size());
  std::filesystem::path temporary = path;
  temporary +=
      ".tmp." + std::to_string(current_process_id()) + "." + std::to_string(randombytes_random());
  int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0)
    return errno_failure("the user's data-protection key cannot be created");
  WritableFile file(descriptor);
  Status written =
      write_all(file, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  if (written)
    written = flush_to_disk(file);
  file.close();
  if (!written) {
    ::unlink(temporary.c_str());
    return Failure{"the user's data-protection key cannot be written: " + written.error()};
  }
  int linked = ::link(temporary.c_str(), path.c_str());
  int link_error = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    if (link_error == EEXIST)
      return read_key(path);
    errno = link_error;
    return errno_failure("the user's data-protection key cannot be stored");
  }
  return key;
}

Result<Key> user_key(bool create) {
  auto path = key_path();
  if (!path)
    return Failure{"no folder for the user's data-protection key"};
  if (path_exists(*path) || !create)
    return read_key(*path);
  return create_key(*path);
}

// The machine's identity as systemd and D-Bus keep it: 32 lower-case hexadecimal digits and a
// line feed. The first file that holds one wins, in the order D-Bus reads them.
std::optional<std::string> machine_id() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    Result<std::string> text = read_file(file);
    if (!text)
      continue;
    std::string_view id = text.value();
    if (id.ends_with('\n'))
      id.remove_suffix(1);
    if (id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) {
      return std::string(id);
    }
  }
  return std::nullopt;
}

// The key that seals: the user's key bound to this machine, so that the user's key file copied
// with a sealed secret to another machine opens nothing there. A keyed BLAKE2b hash of the
// machine id, under a label of its own, with the user's key as the hash key.
Result<Key> sealing_key(bool create) {
  std::optional<std::string> machine = machine_id();
  if (!machine)
    return Failure{"this machine has no machine id (/etc/machine-id)"};
  auto user = user_key(create);
  if (!user)
    return Failure{user.error()};
  const std::string message = std::string(seal_label) + *machine;
  Key key;
  crypto_generichash(key.data(), key.size(), reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), user.value().data(), user.value().size());
  sodium_memzero(user.value().data(), user.value().size());
  return key;
}

}  // namespace

Result<std::string> protect_for_user(std::string_view secret) {
  ensure_sodium();
  auto key = sealing_key(true);
  if (!key)
    return Failure{key.error()};
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), out,
                        key.value().data());
  sodium_memzero(key.value().data(), key.value().size());
  return sealed;
}

Result<std::string> unprotect_for_user(std::string_view protected_bytes) {
  ensure_sodium();
  if (protected_bytes.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return Failure{"the protected data is too short"};
  auto key = sealing_key(false);
  if (!key)
    return Failure{key.error()};
  const auto* in = reinterpret_cast<const unsigned char*>(protected_bytes.data());
  std::string secret(
      protected_bytes.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int opened = crypto_secretbox_open_easy(
      reinterpret_cast<unsigned char*>(secret.data()), in + crypto_secretbox_NONCEBYTES,
      protected_bytes.size() - crypto_secretbox_NONCEBYTES, in, key.value().data());
  sodium_memzero(key.value().data(), key.value().size());
  if (opened != 0)
    return Failure{"the protected data cannot be opened by this user"};
  return secret;
}

}  // namespace zq::platform
