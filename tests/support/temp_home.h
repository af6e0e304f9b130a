// A fresh per-test home: a new folder under the temporary folder with HOME, TMPDIR and the XDG
// folders pointed into it for the life of the object, restored and removed afterwards. Create it
// before the test starts threads that read the environment; construction and destruction are
// serialised, and homes may nest (the inner one wins until it ends).
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace zq::test_support {

class TempHome {
 public:
  TempHome() {
    std::lock_guard lock(environment_mutex());
    root_ = make_unique_folder(platform::temp_dir());
    for (const auto& [variable, folder] : folders()) {
      std::filesystem::create_directories(root_ / folder);
      saved_.push_back({std::string(variable), platform::read_environment_bytes(variable)});
      platform::set_environment(variable, (root_ / folder).string());
    }
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
  ~TempHome() {
    std::lock_guard lock(environment_mutex());
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        platform::set_environment(it->first, *it->second);
      } else {
        platform::unset_environment(it->first);
      }
    }
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto entry = std::filesystem::recursive_directory_iterator(root_, ignored);
         entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored)) {
      if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
        std::filesystem::permissions(entry->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path state_home() const { return root_ / "state"; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path runtime_dir() const { return root_ / "runtime"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }

  // Where the programs keep their files under this home.
  std::filesystem::path data_dir() const { return config_home() / "com.zandrelquove.player"; }
  std::filesystem::path watchdog_dir() const { return data_dir() / "watchdog"; }
  std::filesystem::path updates_dir() const { return data_dir() / "updates"; }
  // Where the stand-ins for Windows keep their state under this home.
  std::filesystem::path standin_state_dir() const { return state_home() / "zandrelquove-desktop"; }

 private:
  static std::mutex& environment_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> folders() {
    return {{{"HOME", "home"},
             {"XDG_CONFIG_HOME", "config"},
             {"XDG_STATE_HOME", "state"},
             {"XDG_DATA_HOME", "data"},
             {"XDG_RUNTIME_DIR", "runtime"},
             {"TMPDIR", "tmp"}}};
  }
  static std::filesystem::path make_unique_folder(const std::filesystem::path& base) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (;;) {
      std::filesystem::path candidate =
          base / ("zq-test-" + std::to_string(platform::current_process_id()) + "-" +
                  std::to_string(counter.fetch_add(1)) + "-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error))
        return candidate;
      if (error)
        std::abort();  // the temporary folder itself is unusable
    }
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The whole content of a file, empty when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Replaces the file's content by `bytes`, creating its missing parent folders.
inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush())
    std::abort();
}

}  // namespace zq::test_support
