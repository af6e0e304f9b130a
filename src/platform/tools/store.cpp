#include "platform/tools/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace zq::platform::tools {
namespace {

class StoreLock {
 public:
  explicit StoreLock(const std::filesystem::path& file) {
    std::filesystem::path lock_file =
        file.parent_path() / ("." + file.filename().string() + ".lock");
    descriptor_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(text.value(), nullptr, false);
  if (!value.is_object())
    return nlohmann::ordered_json::object();
  return value;
}

Status replace_whole_file(const std::filesystem::path& file, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary =
      file.parent_path() /
      ("." + file.filename().string() + ".tmp." + std::to_string(current_process_id()) + "." +
       std::to_string(counter.fetch_add(1)));
  Result<WritableFile> out = create_or_truncate(temporary);
  if (!out.ok())
    return Failure{out.error()};
  Status written = write_all(out.value(), bytes);
  if (written.ok())
    written = flush_to_disk(out.value());
  out.value().close();
  if (written.ok())
    written = replace_file(temporary, file);
  if (!written.ok()) {
    (void)delete_file(temporary);
    return written;
  }
  return {};
}

Status update_store(const std::filesystem::path& file,
                    const std::function<bool(nlohmann::ordered_json&)>& change) {
  StoreLock lock(file);
  if (!lock.ok())
    return Failure{"the store cannot be locked"};
  nlohmann::ordered_json value = read_store(file);
  if (!change(value))
    return {};
  return replace_whole_file(file, value.dump(2) + "\n");
}

}  // namespace zq::platform::tools
