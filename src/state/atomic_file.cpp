#include "state/atomic_file.h"

#include <atomic>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "state/text.h"

namespace zq::state {
namespace {

// One number per call, taken first, so a failed call still uses one up and two calls of one
// process never share a temporary name.
std::atomic<std::uint64_t> write_counter{0};

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint32_t process_id,
                                     std::uint64_t write_number) {
  std::filesystem::path name = target.filename();
  std::string final_component =
      name.empty() || name == "." || name == ".." ? "state" : decode_utf8_lossy(name.string());
  return target.parent_path() / ("." + final_component + ".tmp." + std::to_string(process_id) +
                                 "." + std::to_string(write_number));
}

Status write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  const std::uint64_t write_number = write_counter.fetch_add(1, std::memory_order_seq_cst);
  const std::filesystem::path temporary =
      temporary_path(target, platform::current_process_id(), write_number);

  auto give_up = [&](const Status& failure) -> Status {
    (void)platform::delete_file(temporary);
    return failure;
  };
  Result<platform::WritableFile> file = platform::create_or_truncate(temporary);
  if (!file)
    return give_up(Failure{file.error()});
  if (Status written = platform::write_all(file.value(), bytes); !written) {
    file.value().close();
    return give_up(written);
  }
  if (Status flushed = platform::flush_to_disk(file.value()); !flushed) {
    file.value().close();
    return give_up(flushed);
  }
  file.value().close();
  // A rename replaces the target in one step here, whatever other handles are open on it, so
  // there is no second way to try.
  if (Status replaced = platform::replace_file(temporary, target); !replaced) {
    return give_up(replaced);
  }
  return {};
}

}  // namespace zq::state
