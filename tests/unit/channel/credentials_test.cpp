/*
 * These tests check how dashboard credentials are normalised, stored with the token sealed under a
 * per-user key, read back, and cached for the whole process. validate_credentials trims both
 * values, drops trailing slashes and accepts only https addresses that have a host, along with a
 * token that is not blank. set_channel runs that check before it touches any file, writes
 * channel.json only when the values differ from what is stored, and logs each change to kiosk.log.
 * load_credentials keeps what it reads in the process-wide cache until clear_cached_credentials
 * empties it; each fixture test therefore clears the cache on entry and on exit.
 */
#include "channel/credentials.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/data_protection.h"
#include "platform/environment.h"
#include "support/temp_home.h"

namespace zq::channel {
namespace {

using test_support::read_bytes;
using test_support::TempHome;
using test_support::write_bytes;

// The cache is process-wide: every test starts and ends with it empty.
class Channel : public ::testing::Test {
 protected:
  void SetUp() override { clear_cached_credentials(); }
  void TearDown() override { clear_cached_credentials(); }
};

TEST(ValidateCredentials, NormalisesOrRefuses) {
  struct Case {
    std::string api_url, token;
    std::optional<Credentials> expected;
  };
  const Case cases[] = {
      {"https://dash.example/api", "t", Credentials{"https://dash.example/api", "t"}},
      {"  https://dash.example/api///\t", "\u00a0tok en ",
       Credentials{"https://dash.example/api", "tok en"}},
      {"https://", "t", std::nullopt},
      {"https:///", "t", std::nullopt},
      {"http://dash.example", "t", std::nullopt},
      {"HTTPS://dash.example", "t", std::nullopt},
      {"https://dash.example", "   ", std::nullopt},
      {"https://dash.example", "", std::nullopt},
      {"https://d", "t", Credentials{"https://d", "t"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_credentials(c.api_url, c.token), c.expected) << c.api_url << "|" << c.token;
  }
}

TEST_F(Channel, ChannelFileTokenIsStoredSealedAndReadBack) {
  TempHome home;
  // The input is trimmed before writing. The file is one compact line with no spaces or line
  // feeds, its token replaced by a protected: value that does not contain the clear text, and
  // parse_credentials_file opens it again.
  ASSERT_TRUE(set_channel(" https://dash.example/api/ ", " secret-token "));
  std::string bytes = read_bytes(home.data_dir() / "channel.json");
  EXPECT_EQ(bytes.find("secret-token"), std::string::npos) << bytes;
  EXPECT_TRUE(bytes.starts_with(R"({"apiUrl":"https://dash.example/api","token":"protected:)"))
      << bytes;
  EXPECT_EQ(bytes.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(parse_credentials_file(bytes),
            (Credentials{"https://dash.example/api", "secret-token"}));
  // The key is the user's own, created with no access for anyone else.
  auto key = home.standin_state_dir() / "data-protection.key";
  ASSERT_TRUE(std::filesystem::exists(key));
  // After masking with perms::all, exactly owner read and owner write remain, so the group and
  // others have no access.
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  clear_cached_credentials();
}

TEST_F(Channel, ChannelFileReaderRefusesDamagedOrForeignFiles) {
  TempHome home;
  auto sealed_line = [&] {
    auto credentials = validate_credentials("https://dash.example", "tok");
    // Builds the sealed text the same way set_channel does, without writing any file.
    return credentials_file_text(*credentials).value();
  };
  std::string good = sealed_line();
  ASSERT_TRUE(parse_credentials_file(good));
  std::string tampered = good;
  // Swaps one character near the end of the sealed token, choosing A or B so that it always
  // changes. The seal must detect this.
  tampered[tampered.size() - 4] = tampered[tampered.size() - 4] == 'A' ? 'B' : 'A';
  // Refused cases, in order: the altered seal, a protected value that cannot be opened, a plain
  // http address, a missing token, a non-string token, a repeated apiUrl, text after the object,
  // and an array.
  const std::string cases[] = {
      tampered,
      R"({"apiUrl":"https://dash.example","token":"protected:!!"})",
      R"({"apiUrl":"http://dash.example","token":"tok"})",
      R"({"apiUrl":"https://dash.example"})",
      R"({"apiUrl":"https://dash.example","token":7})",
      R"({"apiUrl":"https://a","apiUrl":"https://b","token":"t"})",
      R"({"apiUrl":"https://dash.example","token":"tok"} x)",
      R"(["https://dash.example","tok"])",
  };
  for (const std::string& text : cases)
    EXPECT_FALSE(parse_credentials_file(text)) << text;
  // A token in the clear is still used; other members are skipped.
  EXPECT_EQ(parse_credentials_file(R"({"apiUrl":"https://d/","token":" tok ","x":1})"),
            (Credentials{"https://d", "tok"}));
  // Another user's key cannot open it.
  std::filesystem::remove(home.standin_state_dir() / "data-protection.key");
  // The key file was removed first, so this seal leaves a different key behind, and the line
  // sealed with the old key must no longer open.
  ASSERT_TRUE(platform::protect_for_user("other user's key"));
  EXPECT_FALSE(parse_credentials_file(good));
}

TEST_F(Channel, SetChannelWritesOnlyChangesAndLogsThem) {
  TempHome home;
  auto file = home.data_dir() / "channel.json";
  auto log = home.watchdog_dir() / "kiosk.log";
  // Validation fails before anything is written: neither the file nor the log exists afterwards.
  EXPECT_EQ(set_channel("http://dash.example", "t").error(),
            "refusing unusable channel credentials");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(log));

  ASSERT_TRUE(set_channel("https://dash.example", "t"));
  std::string first = read_bytes(file);
  EXPECT_NE(read_bytes(log).find("shell channel: credentials updated"), std::string::npos);
  std::string log_after_first = read_bytes(log);
  // Same values, also after blanks and slashes, and after a restart (empty cache): no write.
  ASSERT_TRUE(set_channel(" https://dash.example// ", "t "));
  clear_cached_credentials();
  ASSERT_TRUE(set_channel("https://dash.example", "t"));
  // Sealing gives different bytes on every write, so identical bytes prove the file was not
  // rewritten.
  EXPECT_EQ(read_bytes(file), first);  // the nonce would differ after any rewrite
  EXPECT_EQ(read_bytes(log), log_after_first);

  ASSERT_TRUE(set_channel("https://dash.example", "t2"));
  // The new token is visible right away, without clearing the cache.
  EXPECT_EQ(load_credentials(), (Credentials{"https://dash.example", "t2"}));
  clear_cached_credentials();
}

TEST_F(Channel, SetChannelHandEditedPlainHttpFileIsReplaced) {
  TempHome home;
  auto file = home.data_dir() / "channel.json";
  write_bytes(file, R"({"apiUrl":"http://dash.example","token":"t"})");
  // A plain http file reads as no credentials, so set_channel writes over it even though the token
  // is the same, and the token is now sealed.
  EXPECT_FALSE(load_credentials());
  ASSERT_TRUE(set_channel("https://dash.example", "t"));
  EXPECT_NE(read_bytes(file).find("protected:"), std::string::npos);
  clear_cached_credentials();
}

TEST_F(Channel, SetChannelWriteFailureKeepsThePreviousCredentials) {
  TempHome home;
  ASSERT_TRUE(set_channel("https://dash.example", "old"));
  // A folder in the file's place cannot be replaced by a file, whoever runs the test.
  auto file = home.data_dir() / "channel.json";
  std::filesystem::remove(file);
  // A directory now stands where the file was, so replacing it fails. The error must not be empty,
  // the old credentials stay loaded, and the directory's content is untouched.
  write_bytes(file / "inside", "x");
  Status stored = set_channel("https://dash.example", "new");
  EXPECT_FALSE(stored);
  EXPECT_FALSE(stored.error().empty());
  EXPECT_EQ(load_credentials(), (Credentials{"https://dash.example", "old"}));
  EXPECT_EQ(read_bytes(file / "inside"), "x");
}

TEST_F(Channel, LoadCredentialsCachesAndPicksUpALaterFile) {
  TempHome home;
  auto file = home.data_dir() / "channel.json";
  EXPECT_FALSE(load_credentials());
  write_bytes(file, R"({"apiUrl":"https://a.example","token":"t"})");
  EXPECT_EQ(load_credentials(), (Credentials{"https://a.example", "t"}));
  // Cached: a changed file is not read again until the cache is emptied.
  write_bytes(file, R"({"apiUrl":"https://b.example","token":"t"})");
  EXPECT_EQ(load_credentials()->api_url, "https://a.example");
  clear_cached_credentials();
  EXPECT_EQ(load_credentials()->api_url, "https://b.example");
  clear_cached_credentials();
  std::filesystem::remove(file);
  // With the file gone and the cache empty, the result is no credentials again.
  EXPECT_FALSE(load_credentials());
}

TEST_F(Channel, SetChannelNoDataDirectory) {
  TempHome home;
  platform::unset_environment("XDG_CONFIG_HOME");
  platform::unset_environment("HOME");
  // With neither XDG_CONFIG_HOME nor HOME set there is no data directory. set_channel fails with
  // "no config directory" and nothing can be loaded.
  EXPECT_EQ(set_channel("https://dash.example", "t").error(), "no config directory");
  EXPECT_FALSE(load_credentials());
}

}  // namespace
}  // namespace zq::channel
