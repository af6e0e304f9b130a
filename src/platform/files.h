// File operations the system needs of the operating system: whole-file writes with a flush to
// disk, replace-by-rename that survives a power cut, append, bounded reads, size and delete.
// Only regular files are opened, and no open ever waits (a FIFO or a device is refused).
// Everything created here is its user's alone: files 0600, folders 0700. Failures carry the
// operating system's text. Any thread may call them; nothing here keeps state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zq::platform {

// An open file for writing; closed when it goes out of scope.
class WritableFile {
 public:
  WritableFile() = default;
  explicit WritableFile(int descriptor) : descriptor_(descriptor) {}
  WritableFile(WritableFile&& other) noexcept : descriptor_(other.descriptor_) {
    other.descriptor_ = -1;
  }
  WritableFile& operator=(WritableFile&& other) noexcept;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  ~WritableFile() { close(); }

  bool is_open() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  void close();

 private:
  int descriptor_ = -1;
};

// Every file that is read whole is small: records, counters, stand-in state, task definitions.
// A larger one is refused unread, so a damaged or hostile file costs neither memory nor time.
inline constexpr std::uint64_t small_file_limit = 1 << 20;
// For a reader that bounds what it keeps by other means.
inline constexpr std::uint64_t no_file_limit = UINT64_MAX;

// The failure text when something other than a regular file (a FIFO, a device, a folder) lies
// at a path that is opened as a file: every open here refuses it before reading or writing.
inline constexpr std::string_view not_a_regular_file = "Not a regular file";

// Creates the file, or empties it when it exists.
Result<WritableFile> create_or_truncate(const std::filesystem::path& path);
// Opens for appending, creating the file when it is missing.
Result<WritableFile> open_for_append(const std::filesystem::path& path);
// Writes every byte, repeating partial writes.
Status write_all(WritableFile& file, std::string_view bytes);
// Appends the bytes whole or not at all: when the disk takes only part of them, the file is cut
// back to where they began, so that no half line is left for the next one to glue onto.
Status append_whole(WritableFile& file, std::string_view bytes);
// Makes the written bytes durable before anything else relies on them.
Status flush_to_disk(WritableFile& file);
// Moves `from` over `to`, replacing it; then makes the rename itself durable.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
Status delete_file(const std::filesystem::path& path);
Result<std::uint64_t> file_size(const std::filesystem::path& path);
// The whole file; "File too large" when it holds more than `size_limit` bytes.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::uint64_t size_limit = small_file_limit);
// The last bytes of a file, for files that may be far larger than what their reader needs.
struct FileTail {
  std::string bytes;
  bool from_start = false;  // the whole file: `bytes` begins where the file begins
};
// At most `size_limit` bytes: the whole file when it is no larger, else its last `size_limit`.
Result<FileTail> read_file_tail(const std::filesystem::path& path, std::uint64_t size_limit);
// Creates the folder and every missing parent (each one 0700); an existing folder is success
// and keeps its mode.
Status create_directories(const std::filesystem::path& path);
// Whether anything exists at the path (its attributes can be read; no test of its kind).
bool path_exists(const std::filesystem::path& path);
// Whether the path names a regular file, following links.
bool is_regular_file(const std::filesystem::path& path);

// The operating system's text for an error number.
std::string error_text(int error_number);

}  // namespace zq::platform
