#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "support/other_machine.h"
#include "support/temp_home.h"

namespace zq::platform {
namespace {

namespace fs = std::filesystem;

const std::string machine_a = "0123456789abcdef0123456789abcdef\n";
const std::string machine_b = "fedcba9876543210fedcba9876543210\n";

// The outcome of a seal or an open, as text that survives the trip out of a child process.
std::string outcome(const Result<std::string>& result) {
  return result ? "ok:" + result.value() : "failed:" + result.error();
}

class DataProtection : public ::testing::Test {
 protected:
  test_support::TempHome home;

  std::string on_machine(const std::string& id, const std::function<std::string()>& run) {
    std::optional<std::string> result = test_support::on_machine_with_id(home, id, run);
    if (!result)
      ADD_FAILURE() << "no process with a view of its own of the machine id could be made";
    return result.value_or("no result");
  }
  // Sealed on a machine with that id, by the user of this home.
  std::string sealed_on(const std::string& id, std::string_view secret) {
    std::string sealed = on_machine(id, [&] { return outcome(protect_for_user(secret)); });
    EXPECT_TRUE(sealed.starts_with("ok:")) << sealed;
    return sealed.substr(3);
  }
};

TEST_F(DataProtection, ASealOpensForItsUserOnItsMachineOnly) {
  const std::string sealed = sealed_on(machine_a, "the dashboard token");
  EXPECT_EQ(sealed.find("the dashboard token"), std::string::npos);  // not in the clear
  auto open = [&] { return outcome(unprotect_for_user(sealed)); };
  EXPECT_EQ(on_machine(machine_a, open), "ok:the dashboard token");
  // The same user's key file, on a machine with another id.
  EXPECT_EQ(on_machine(machine_b, open), "failed:the protected data cannot be opened by this user");
  EXPECT_FALSE(unprotect_for_user(sealed));  // this machine's own id is neither
  // Another user's key on the first machine.
  fs::rename(home.standin_state_dir() / "data-protection.key", home.root() / "key-of-the-user");
  ASSERT_TRUE(protect_for_user("makes a key of its own"));
  EXPECT_EQ(on_machine(machine_a, open), "failed:the protected data cannot be opened by this user");
}

TEST_F(DataProtection, WithoutAMachineIdNothingIsSealedOrOpened) {
  const std::string sealed = sealed_on(machine_a, "secret");
  for (const std::string& no_id :
       {std::string(), std::string("uninitialized\n"),
        std::string("0123456789ABCDEF0123456789ABCDEF\n"), std::string("0123456789abcdef\n")}) {
    EXPECT_EQ(on_machine(no_id, [] { return outcome(protect_for_user("secret")); }),
              "failed:this machine has no machine id (/etc/machine-id)")
        << no_id;
    EXPECT_EQ(on_machine(no_id, [&] { return outcome(unprotect_for_user(sealed)); }),
              "failed:this machine has no machine id (/etc/machine-id)")
        << no_id;
  }
  // The id without its line feed is the same id.
  EXPECT_EQ(
      on_machine(machine_a.substr(0, 32), [&] { return outcome(unprotect_for_user(sealed)); }),
      "ok:secret");
}

// A seal made with the user's key itself, as before seals were bound to the machine, is not
// opened: it is as unreadable as a damaged one.
TEST_F(DataProtection, ASealOfTheUserKeyAloneDoesNotOpen) {
  ASSERT_TRUE(protect_for_user("creates the user's key"));
  std::ifstream key_file(home.standin_state_dir() / "data-protection.key", std::ios::binary);
  std::string key((std::istreambuf_iterator<char>(key_file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(key.size(), crypto_secretbox_KEYBYTES);
  ASSERT_GE(sodium_init(), 0);
  const std::string secret = "token sealed the old way";
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), out,
                        reinterpret_cast<const unsigned char*>(key.data()));
  Result<std::string> opened = unprotect_for_user(sealed);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "the protected data cannot be opened by this user");
}

TEST_F(DataProtection, AChangedByteDoesNotOpen) {
  Result<std::string> sealed = protect_for_user("secret");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(unprotect_for_user(sealed.value()).value(), "secret");
  for (std::size_t at : {std::size_t{0}, sealed.value().size() / 2, sealed.value().size() - 1}) {
    std::string changed = sealed.value();
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_FALSE(unprotect_for_user(changed)) << at;
  }
  EXPECT_FALSE(unprotect_for_user(sealed.value().substr(0, 39)));
}

}  // namespace
}  // namespace zq::platform
