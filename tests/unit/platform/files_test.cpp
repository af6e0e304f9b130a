/*
 * Tests the file layer on the real file system inside a temporary home. It covers writing,
 * flushing and replacing; truncating and appending; and error texts taken from errno. It also
 * covers directory creation, existence and kind checks, and the owner-only modes given to what it
 * creates. Size limits on reads, whole-or-nothing appends under a file size limit, refusal of
 * FIFOs, devices and folders, and reading a file's tail complete the set.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/file_size_limit.h"
#include "support/temp_home.h"

namespace zq::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh home with an empty files folder, so paths never clash between tests.
class FilesTest : public ::testing::Test {
 protected:
  test_support::TempHome home;
  fs::path folder = home.root() / "files";
  void SetUp() override { fs::create_directories(folder); }
};

TEST_F(FilesTest, WriteFlushReplaceAndReadBack) {
  const fs::path temporary = folder / ".target.tmp";
  const fs::path target = folder / "target";
  std::ofstream(target) << "old content that is longer";
  {
    // The file is closed when this block ends, before replace_file moves it over the existing
    // target.
    Result<WritableFile> file = create_or_truncate(temporary);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(write_all(file.value(), std::string(200'000, 'n')));
    ASSERT_TRUE(flush_to_disk(file.value()));
  }
  ASSERT_TRUE(replace_file(temporary, target));
  EXPECT_FALSE(path_exists(temporary));
  Result<std::string> content = read_file(target);
  ASSERT_TRUE(content);
  EXPECT_EQ(content.value(), std::string(200'000, 'n'));
  EXPECT_EQ(platform::file_size(target).value(), 200'000u);
}

TEST_F(FilesTest, CreateOrTruncateEmptiesAnExistingFile) {
  const fs::path path = folder / "file";
  std::ofstream(path) << "something";
  { ASSERT_TRUE(create_or_truncate(path)); }
  EXPECT_EQ(read_file(path).value(), "");
}

TEST_F(FilesTest, AppendAddsAtTheEndAndCreatesTheFile) {
  const fs::path path = folder / "log";
  for (std::string_view part : {"one\n", "two\n"}) {
    Result<WritableFile> file = open_for_append(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(write_all(file.value(), part));
  }
  EXPECT_EQ(read_file(path).value(), "one\ntwo\n");
}

TEST_F(FilesTest, FailuresCarryTheSystemText) {
  const fs::path missing = folder / "missing" / "file";
  Result<WritableFile> created = create_or_truncate(missing);
  ASSERT_FALSE(created);
  // Failures carry the system's text for the errno. The next check pins that text for ENOENT, so
  // it depends on the C library's wording.
  EXPECT_EQ(created.error(), error_text(ENOENT));
  EXPECT_EQ(error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(read_file(missing).error(), error_text(ENOENT));
  EXPECT_EQ(platform::file_size(missing).error(), error_text(ENOENT));
  EXPECT_EQ(delete_file(missing).error(), error_text(ENOENT));
  EXPECT_FALSE(replace_file(missing, folder / "target"));
  EXPECT_FALSE(read_file(folder));  // a folder is not readable as a file
  EXPECT_FALSE(delete_file(folder));

  fs::create_directories(folder / "full" / "inside");
  std::ofstream(folder / "file") << "x";
  // Replacing onto a folder that holds something fails and leaves the source in place.
  EXPECT_FALSE(replace_file(folder / "file", folder / "full"));
  EXPECT_TRUE(path_exists(folder / "file"));
}

TEST_F(FilesTest, CreateDirectoriesMakesParentsAndRefusesAFileInTheWay) {
  ASSERT_TRUE(platform::create_directories(folder / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(folder / "a" / "b" / "c"));
  // An existing folder is not an error, so the call can be repeated.
  EXPECT_TRUE(platform::create_directories(folder / "a" / "b"));
  std::ofstream(folder / "plain") << "x";
  Status blocked = platform::create_directories(folder / "plain");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
  EXPECT_FALSE(platform::create_directories(folder / "plain" / "below"));
}

TEST_F(FilesTest, ExistenceAndKindFollowTheRules) {
  std::ofstream(folder / "file") << "x";
  fs::create_symlink(folder / "file", folder / "link");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  EXPECT_TRUE(path_exists(folder / "file"));
  EXPECT_TRUE(path_exists(folder));
  // path_exists looks at the link itself, so a dangling link exists. is_regular_file follows
  // links, so it is false for the dangling one and true for a link to a file.
  EXPECT_TRUE(path_exists(folder / "dangling"));
  EXPECT_FALSE(path_exists(folder / "nowhere"));
  EXPECT_TRUE(platform::is_regular_file(folder / "file"));
  EXPECT_TRUE(platform::is_regular_file(folder / "link"));
  EXPECT_FALSE(platform::is_regular_file(folder / "dangling"));
  EXPECT_FALSE(platform::is_regular_file(folder));
}

// Only the permission bits, with the file type masked off.
fs::perms mode_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

// Files and folders are the user's alone whatever the umask lets through.
TEST_F(FilesTest, CreatedFilesAndFoldersArePrivateToTheUser) {
  // With a zero umask nothing is removed from the requested modes, so owner-only results come from
  // the modes the code asks for, not from the umask.
  const mode_t saved = ::umask(0);
  { ASSERT_TRUE(create_or_truncate(folder / "written")); }
  { ASSERT_TRUE(open_for_append(folder / "appended")); }
  ASSERT_TRUE(platform::create_directories(folder / "new" / "parent" / "leaf"));
  fs::create_directories(folder / "existing");
  // An existing folder is opened to group and others first, to show it is left as it is.
  fs::permissions(folder / "existing", fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
  ASSERT_TRUE(platform::create_directories(folder / "existing" / "inside"));
  ::umask(saved);

  EXPECT_EQ(mode_of(folder / "written"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode_of(folder / "appended"), fs::perms::owner_read | fs::perms::owner_write);
  for (const fs::path& made :
       {folder / "new", folder / "new" / "parent", folder / "new" / "parent" / "leaf",
        folder / "existing" / "inside"}) {
    EXPECT_EQ(mode_of(made), fs::perms::owner_all) << made;
  }
  // A folder that was there keeps its mode: only what is made here is made private.
  EXPECT_EQ(mode_of(folder / "existing") & fs::perms::others_read, fs::perms::others_read);
}

TEST_F(FilesTest, ReadRefusesAFileAboveItsLimitUnread) {
  const fs::path path = folder / "big";
  // A file of exactly small_file_limit bytes is read; one byte more is refused with EFBIG.
  std::ofstream(path, std::ios::binary) << std::string(small_file_limit, 'x');
  Result<std::string> at_limit = read_file(path);
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit.value().size(), small_file_limit);

  std::ofstream(path, std::ios::binary | std::ios::app) << 'x';
  Result<std::string> above = read_file(path);
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error(), error_text(EFBIG));
  // An explicit limit replaces the default: small_file_limit + 1 and no_file_limit admit the grown
  // file, and 0 refuses it.
  EXPECT_EQ(read_file(path, small_file_limit + 1).value().size(), small_file_limit + 1);
  EXPECT_EQ(read_file(path, no_file_limit).value().size(), small_file_limit + 1);
  EXPECT_EQ(read_file(path, 0).error(), error_text(EFBIG));

  // A file that tells no size (those of /proc) is held to the limit while it is read.
  ASSERT_EQ(platform::file_size("/proc/self/status").value(), 0u);
  // This file reports size 0, so the limit must hold on the bytes actually read; its content is
  // longer than 16 bytes.
  EXPECT_EQ(read_file("/proc/self/status", 16).error(), error_text(EFBIG));
  EXPECT_TRUE(read_file("/proc/self/status"));
}

TEST_F(FilesTest, AppendWholeLeavesNothingOfBytesThatDoNotFit) {
  const fs::path path = folder / "log";
  std::ofstream(path, std::ios::binary) << "one\n";
  {
    // FileSizeLimit(10) makes the file unable to grow past 10 bytes inside this block. "one\n" is
    // 4 bytes, so the 23-byte line would need 27 and is refused with nothing of it written.
    // "two\n" makes 8 and fits.
    test_support::FileSizeLimit disk_full(10);
    Result<WritableFile> file = open_for_append(path);
    ASSERT_TRUE(file);
    Status appended = append_whole(file.value(), "a line too long to fit\n");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), error_text(ENOSPC));
    EXPECT_EQ(read_file(path).value(), "one\n");
    EXPECT_TRUE(append_whole(file.value(), "two\n"));  // still fits below the limit
  }
  // Outside the block the limit is gone, so a new handle appends normally.
  Result<WritableFile> file = open_for_append(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(append_whole(file.value(), "three\n"));
  EXPECT_EQ(read_file(path).value(), "one\ntwo\nthree\n");
}

// A FIFO or a device in the place of a record or a log: no open waits for a peer, nothing is
// read from or written into it, and the caller sees a failure. A FIFO with a peer that holds it
// open (whose read would block for good) and one without are both refused.
TEST_F(FilesTest, SpecialFilesAreRefusedAtOnceByEveryReaderAndWriter) {
  const fs::path lonely_fifo = folder / "lonely-fifo";
  const fs::path held_fifo = folder / "held-fifo";
  ASSERT_EQ(::mkfifo(lonely_fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(held_fifo.c_str(), 0600), 0);
  // Opening read-write returns without waiting for a writer and keeps a reader on the FIFO, the
  // case whose read would block.
  const int peer = ::open(held_fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  fs::create_directory_symlink("/dev", folder / "devices");
  fs::create_symlink("/dev/zero", folder / "zero-link");
  // Devices are reached directly, through a link to the device and through a linked /dev folder;
  // the folder itself is the last case.
  const fs::path specials[] = {lonely_fifo,
                               held_fifo,
                               "/dev/zero",
                               "/dev/null",
                               folder / "zero-link",
                               folder / "devices" / "zero",
                               folder};
  for (const fs::path& path : specials) {
    Result<std::string> read = read_file(path, no_file_limit);
    ASSERT_FALSE(read) << path;
    // The refusal is named by not_a_regular_file rather than by an errno text.
    EXPECT_EQ(read.error(), not_a_regular_file) << path;
    EXPECT_FALSE(read_file_tail(path, 1 << 20)) << path;
    EXPECT_FALSE(open_for_append(path)) << path;
    EXPECT_FALSE(create_or_truncate(path)) << path;
  }
  // Nothing went into the held FIFO.
  char byte = 0;
  // Non-blocking, so an empty FIFO reads as EAGAIN instead of hanging; EAGAIN shows no writer put
  // bytes in.
  ASSERT_EQ(::fcntl(peer, F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(::read(peer, &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  ::close(peer);

  // A link to a regular file is that file.
  std::ofstream(folder / "regular") << "content";
  fs::create_symlink(folder / "regular", folder / "regular-link");
  EXPECT_EQ(read_file(folder / "regular-link").value(), "content");
  Result<WritableFile> appended = open_for_append(folder / "regular-link");
  ASSERT_TRUE(appended);
  ASSERT_TRUE(write_all(appended.value(), " and more"));
  EXPECT_EQ(read_file(folder / "regular").value(), "content and more");
}

TEST_F(FilesTest, TheTailOfAFileIsItsLastBytesUpToTheLimit) {
  const fs::path path = folder / "log";
  std::ofstream(path, std::ios::binary) << "0123456789";
  // A limit equal to the size returns everything with from_start true. A limit of 4 returns the
  // last 4 bytes, "6789", with from_start false.
  Result<FileTail> whole = read_file_tail(path, 10);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole.value().bytes, "0123456789");
  EXPECT_TRUE(whole.value().from_start);
  Result<FileTail> last = read_file_tail(path, 4);
  ASSERT_TRUE(last);
  EXPECT_EQ(last.value().bytes, "6789");
  EXPECT_FALSE(last.value().from_start);
  EXPECT_EQ(read_file_tail(folder / "missing", 4).error(), error_text(ENOENT));

  // A sparse file of 1 GiB costs a read of its last MiB.
  const fs::path huge = folder / "huge";
  {
    std::ofstream out(huge, std::ios::binary);
    // Seeking 4 bytes short of 1 GiB and writing four bytes leaves a file of exactly 2^30 bytes.
    // Its 2^20-byte tail is zeros from the hole followed by "end\n".
    out.seekp((std::int64_t{1} << 30) - 4);
    out << "end\n";
  }
  Result<FileTail> tail = read_file_tail(huge, 1 << 20);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail.value().bytes.size(), std::size_t{1} << 20);
  EXPECT_TRUE(tail.value().bytes.ends_with(std::string(4, '\0') + "end\n"));
  EXPECT_FALSE(tail.value().from_start);
}

}  // namespace
}  // namespace zq::platform
