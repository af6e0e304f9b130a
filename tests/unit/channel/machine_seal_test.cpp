// The dashboard token sealed on one machine: `channel.json` copied with the user's key to a
// machine with another id reads as no credentials there, and the channel sends nothing.
#include <gtest/gtest.h>

#include "channel/credentials.h"
#include "support/other_machine.h"
#include "support/temp_home.h"

namespace zq::channel {
namespace {

std::string credentials_text(const std::optional<Credentials>& credentials) {
  return credentials ? credentials->api_url + " " + credentials->token : "no credentials";
}

TEST(MachineBoundSeal, CredentialsStoredOnOneMachineAreNoneOnAnother) {
  test_support::TempHome home;
  clear_cached_credentials();
  const std::string machine = "00112233445566778899aabbccddeeff\n";
  auto stored = test_support::on_machine_with_id(home, machine, [] {
    Status set = set_channel("https://dash.example/api", "secret-token");
    return set ? std::string("stored") : set.error();
  });
  ASSERT_EQ(stored, "stored");
  auto load = [] { return credentials_text(load_credentials()); };
  EXPECT_EQ(test_support::on_machine_with_id(home, machine, load),
            "https://dash.example/api secret-token");
  EXPECT_EQ(test_support::on_machine_with_id(home, "ffeeddccbbaa99887766554433221100\n", load),
            "no credentials");
  EXPECT_EQ(load(), "no credentials");  // this machine's own id is another one too

  // Stored again here, it opens here: the file is replaced, not the key.
  ASSERT_TRUE(set_channel("https://dash.example/api", "secret-token"));
  clear_cached_credentials();
  EXPECT_EQ(load(), "https://dash.example/api secret-token");
  clear_cached_credentials();
}

}  // namespace
}  // namespace zq::channel
