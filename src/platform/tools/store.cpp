/*
 * Keeps small JSON documents on disk and edits them read, change, write: update_store takes an
 * exclusive flock on a hidden sibling lock file, reads the current object through read_store,
 * hands it to the caller's change and writes it back through replace_whole_file. read_store turns
 * a missing, unreadable or non-object file into an empty object, so a change always starts from an
 * object. The lock file is left in place, and the lock is released when StoreLock closes its
 * descriptor as update_store returns.
 */
#include "platform/tools/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/standin_files.h"

namespace zq::platform::tools {
namespace {

// Holds an exclusive flock for its lifetime on a hidden sibling of the store, e.g.
// ".registry.json.lock" beside "registry.json"; closing the descriptor releases it.
class StoreLock {
 public:
  explicit StoreLock(const std::filesystem::path& file) {
    std::string name = ".";
    name += file.filename().string();
    name += ".lock";
    const std::filesystem::path lock_file = file.parent_path() / name;
    descriptor_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor_ >= 0)
      ::flock(descriptor_, LOCK_EX);
  }
  ~StoreLock() {
    if (descriptor_ >= 0)
      ::close(descriptor_);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool ok() const { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
};

}  // namespace

std::optional<std::filesystem::path> state_folder() {
  std::optional<std::filesystem::path> folder = standin_state_dir();
  if (!folder || !zq::platform::create_directories(*folder).ok())
    return std::nullopt;
  return folder;
}

nlohmann::ordered_json read_store(const std::filesystem::path& file) {
  Result<std::string> text = read_file(file);
  if (!text.ok())
    return nlohmann::ordered_json::object();
  // With no callback and exceptions off, bad JSON yields a discarded value instead of throwing,
  // which the is_object check then turns into an empty object.
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(text.value(), nullptr, false);
  if (!value.is_object())
    return nlohmann::ordered_json::object();
  return value;
}

Status replace_whole_file(const std::filesystem::path& file, const std::string& bytes) {
  return platform::replace_whole_file(file, bytes, Flush::to_disk);
}

Status update_store(const std::filesystem::path& file,
                    const std::function<bool(nlohmann::ordered_json&)>& change) {
  StoreLock lock(file);
  if (!lock.ok())
    return Failure{"the store cannot be locked"};
  nlohmann::ordered_json value = read_store(file);
  // The copy is taken before change runs, so the comparison sees exactly what change did.
  const nlohmann::ordered_json before = value;
  // A value already set is not written again: each write is flushed to disk, and the player
  // sets the same values at every start.
  if (!change(value) || value == before)
    return {};
  return replace_whole_file(file, value.dump(2) + "\n");
}

}  // namespace zq::platform::tools
