// The embedded web files: the table the build step makes from a fixture folder, the perfect hash
// behind it, and the program's own table.
#include "shell/embedded_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/embed/perfect_hash.h"

namespace zq::testing {
const shell::EmbeddedTable& fixture_web_files();
}

namespace zq::shell {
namespace {

std::string read_fixture(std::string_view relative) {
  std::ifstream in(std::filesystem::path(ZQ_FIXTURE_DIR) / relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(EmbeddedFiles, EveryFixtureFileComesBackWholeUnderItsSlashPath) {
  const EmbeddedTable& table = testing::fixture_web_files();
  const std::string_view files[] = {
      "index.html",     "assets/app.js",   "assets/app.js.map", "assets/nested/deep.mjs",
      "brand/logo.svg", "brand/empty.txt", "brand/pattern.bin"};
  EXPECT_EQ(table.entries.size(), std::size(files));
  for (std::string_view file : files) {
    std::string path = "/";
    path += file;
    auto bytes = embedded_file(table, path);
    ASSERT_TRUE(bytes.has_value()) << file;
    EXPECT_EQ(*bytes, read_fixture(file)) << file;
  }
  auto page = embedded_file(table, "/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("fixture page for the embedded-file table"), std::string::npos);
  EXPECT_EQ(embedded_file(table, "/brand/empty.txt"), std::optional<std::string>(""));
}

TEST(EmbeddedFiles, FilesAreStoredCompressed) {
  const EmbeddedTable& table = testing::fixture_web_files();
  auto entry = std::find_if(table.entries.begin(), table.entries.end(),
                            [](const EmbeddedEntry& e) { return e.path == "/brand/pattern.bin"; });
  ASSERT_NE(entry, table.entries.end());
  EXPECT_EQ(entry->size, 5000u);
  EXPECT_LT(entry->compressed_size, entry->size / 10);
}

TEST(EmbeddedFiles, PathsTheTableDoesNotHoldYieldNothing) {
  const EmbeddedTable& table = testing::fixture_web_files();
  for (std::string_view path :
       {"/missing.html", "index.html", "/INDEX.HTML", "", "/", "/assets", "/assets/",
        "//index.html", "/index.html ", "/assets\\app.js", "/brand/../index.html"})
    EXPECT_FALSE(embedded_file(table, path).has_value()) << path;
}

TEST(EmbeddedFiles, ScriptHashesCoverJsAndMjsFilesOnly) {
  std::vector<std::string_view> hashes(testing::fixture_web_files().script_hashes.begin(),
                                       testing::fixture_web_files().script_hashes.end());
  // Digests as `openssl dgst -sha256 -binary | base64` gives them for the two fixture scripts.
  EXPECT_EQ(hashes, (std::vector<std::string_view>{
                        "'sha256-nwWOTyKyiKvy8qFshn7Ao+yezXvUpIoWkDLZvZz7RcI='",
                        "'sha256-i1rZFSs55X4xIouvV+2zpg3hb576T5xsZaukpf0e968='"}));
}

TEST(EmbeddedFiles, ProgramTableFindsEveryFileItHolds) {
  const EmbeddedTable& table = embedded_web_files();
  std::size_t scripts = 0;
  for (const auto& entry : table.entries) {
    auto bytes = embedded_file(entry.path);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_EQ(bytes->size(), entry.size);
    EXPECT_TRUE(entry.path.starts_with("/")) << entry.path;
    if (entry.path.ends_with(".js") || entry.path.ends_with(".mjs"))
      ++scripts;
  }
  EXPECT_EQ(embedded_script_hashes().size(), scripts);
  EXPECT_FALSE(embedded_file("/no/such/file.html").has_value());
}

TEST(PerfectHash, ManyPathsGetDistinctSlotsThatTheLookupFindsAgain) {
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i)
    keys.push_back("/assets/chunk-" + std::to_string(i * 7919 % 10007) + ".js");
  keys.push_back("/index.html");
  auto hash = embed::build_perfect_hash(keys);
  ASSERT_TRUE(hash.has_value());
  ASSERT_EQ(hash->displacements.size(), keys.size());
  std::set<std::size_t> slots(hash->slot_of_key.begin(), hash->slot_of_key.end());
  EXPECT_EQ(slots.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::size_t bucket = embed::bucket_of(keys[i], hash->displacements.size());
    EXPECT_EQ(embed::slot_of(keys[i], hash->displacements[bucket], keys.size()),
              hash->slot_of_key[i]);
  }
}

TEST(PerfectHash, RepeatedPathsMakeNoTable) {
  EXPECT_FALSE(embed::build_perfect_hash({"/a.js", "/b.js", "/a.js"}).has_value());
  auto empty = embed::build_perfect_hash({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->displacements.empty());
}

}  // namespace
}  // namespace zq::shell
