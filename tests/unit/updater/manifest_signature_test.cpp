/*
 * Checks verify_manifest_signature and the minisign pieces under it against signatures made by
 * test keys in a temporary home. Both the signature and the key arrive as base64 of a minisign
 * text file. A refused signature carries a prefix saying which stage failed, while key problems
 * come back bare. The streaming test shows that MinisignHasher fed in pieces and checked with
 * verify_minisign_digest agrees with verify_minisign on the whole bytes. The last test pins the
 * base64 decoder's error texts.
 */
#include "updater/manifest_signature.h"

#include <gtest/gtest.h>

#include "support/minisign_keys.h"
#include "support/temp_home.h"

namespace zq::updater {
namespace {

using test_support::base64_of;
using test_support::MinisignKey;

// The signed bytes end in a line feed, which one test swaps out to break the signature.
const std::string manifest = "{\"version\":\"0.3.0\",\"platforms\":{}}\n";

// Folds the Status into one string so success and every refusal compare with a single EXPECT_EQ.
std::string verify_error(std::string_view signature_text, std::string_view key_text) {
  Status verified = verify_manifest_signature(manifest, signature_text, key_text);
  return verified ? std::string("accepted") : verified.error();
}

// Two independent keys: key both signs and is trusted, while other_key only signs, to provoke key
// id mismatches.
class ManifestSignatureTest : public ::testing::Test {
 protected:
  test_support::TempHome home;
  MinisignKey key{home.root() / "key"};
  MinisignKey other_key{home.root() / "other"};
};

TEST_F(ManifestSignatureTest, CurrentSignatureByTheReleaseKeyPasses) {
  std::string file = key.signature_file(manifest);
  EXPECT_EQ(verify_error(base64_of(file), key.key_text()), "accepted");
  // Blanks around the text and a final line feed, and Windows line ends in the file.
  const std::string signature_text = base64_of(file);
  const std::string key_text = key.key_text();
  // Blanks before and line ends after both texts are tolerated, including a CRLF after the key.
  EXPECT_EQ(verify_error("  " + signature_text + "\n", " " + key_text + "\r\n"), "accepted");
  // Rebuild the signature file with CR before every LF; verification must accept CRLF line ends
  // inside the decoded file.
  std::string windows;
  for (char c : file) {
    if (c == '\n')
      windows += '\r';
    windows += c;
  }
  EXPECT_EQ(verify_error(base64_of(windows), key.key_text()), "accepted");
}

TEST_F(ManifestSignatureTest, RefusalsNameTheirCause) {
  const std::string prefix = "manifest signature verification failed: ";
  // The key id is compared before the algorithm.
  EXPECT_EQ(verify_error(key.signature_text(manifest, true), key.key_text()),
            prefix + "Unexpected signature algorithm");
  // A signature from another key fails on its key id in both the legacy and the current form, so
  // the algorithm is never reached.
  EXPECT_EQ(verify_error(other_key.signature_text(manifest, true), key.key_text()),
            prefix + "The signature was created with a different key than the one provided");
  EXPECT_EQ(verify_error(other_key.signature_text(manifest), key.key_text()),
            prefix + "The signature was created with a different key than the one provided");

  std::string changed = manifest;
  // Swapping the final line feed for a space keeps the length but changes the signed bytes.
  changed.back() = ' ';
  EXPECT_EQ(
      verify_manifest_signature(changed, key.signature_text(manifest), key.key_text()).error(),
      prefix + "The signature verification failed");

  // A trusted comment changed after signing breaks the global signature.
  std::string file = key.signature_file(manifest, false, "release 0.3.0");
  // Both texts are 13 characters, so the replace keeps every other byte of the file in place.
  std::size_t at = file.find("release 0.3.0");
  ASSERT_NE(at, std::string::npos);
  file.replace(at, 13, "release 0.4.0");
  EXPECT_EQ(verify_error(base64_of(file), key.key_text()),
            prefix + "The signature verification failed");
}

TEST_F(ManifestSignatureTest, UnreadableSignatureTexts) {
  std::string file = key.signature_file(manifest);
  // A signature file that was never base64-wrapped fails decoding. Only the start of the message
  // is compared, and the full text is printed on failure.
  EXPECT_EQ(
      verify_error(file, key.key_text()).rfind("manifest signature not base64: Invalid symbol", 0),
      0u)
      << verify_error(file, key.key_text());
  EXPECT_EQ(verify_error("", key.key_text()),
            "malformed manifest signature: Invalid encoding in minisign data");
  // Three lines only, and a trusted comment line without its prefix.
  std::string three_lines = file.substr(0, file.rfind('\n', file.size() - 2) + 1);
  EXPECT_EQ(verify_error(base64_of(three_lines.substr(0, three_lines.rfind('\n'))), key.key_text()),
            "malformed manifest signature: Invalid encoding in minisign data");
  std::string untrusted = file;
  // Searching from a line feed hits the third line rather than the "trusted comment: " inside the
  // first line's untrusted comment. The + 1 skips that line feed, and 17 is the length of "trusted
  // comment: ".
  untrusted.replace(untrusted.find("\ntrusted comment: ") + 1, 17, "trusted-comment: ");
  EXPECT_EQ(verify_error(base64_of(untrusted), key.key_text()),
            "malformed manifest signature: Invalid encoding in minisign data");
  // Another algorithm in a well-formed signature line.
  std::string unknown = "untrusted comment: x\n" + base64_of("XX" + std::string(72, 'a')) +
                        "\ntrusted comment: t\n" + base64_of(std::string(64, 'b')) + "\n";
  EXPECT_EQ(verify_error(base64_of(unknown), key.key_text()),
            "malformed manifest signature: This signature algorithm is not supported by this "
            "implementation");
  // Once base64 is removed, the bytes FF FE are not valid UTF-8, and the message says so.
  EXPECT_NE(verify_error(base64_of("\xff\xfe"), key.key_text()).find("invalid utf-8"),
            std::string::npos);
}

// Blank lines and untrusted comment lines, even indented ones, are skipped before the key line; a
// text made only of comments has no key at all.
TEST_F(ManifestSignatureTest, KeyTexts) {
  std::string signature = key.signature_text(manifest);
  // The public key file without its first line, the comment, leaves only the key line.
  std::string key_line = key.public_file().substr(key.public_file().find('\n') + 1);
  EXPECT_EQ(verify_error(signature, base64_of("\n\nuntrusted comment: one\n  untrusted comment: "
                                              "two\n\n" +
                                              key_line)),
            "accepted");
  EXPECT_EQ(verify_error(signature, base64_of("untrusted comment: only\nuntrusted comment: x\n")),
            "no key line in updater pubkey");
  // A comment-like line shorter than the comment word is a key line.
  EXPECT_EQ(verify_error(signature, base64_of("untrusted\n" + key_line)),
            "Invalid encoding in minisign data");
  // The key line is base64 of 42 bytes: two algorithm bytes, an eight-byte key id and a 32-byte
  // key. It parses, but names an algorithm that is not supported.
  EXPECT_EQ(verify_error(signature, base64_of(base64_of("Xd" + std::string(40, 'k')))),
            "This signature algorithm is not supported by this implementation");
  // The key text itself is not base64: symbol 32 is the space at offset 3.
  EXPECT_EQ(verify_error(signature, "not base64!"), "Invalid symbol 32, offset 3.");
  EXPECT_NE(verify_error(signature, base64_of("\xc0\xaf")).find("invalid utf-8"),
            std::string::npos);
}

TEST_F(ManifestSignatureTest, ADigestTakenInPiecesChecksLikeTheWholeFile) {
  // An installer is checked as it streams to disk, never whole in memory.
  const std::string installer(300 * 1024 + 17, 'i');
  auto release_key = decode_release_key(key.key_text());
  ASSERT_TRUE(release_key) << release_key.error();
  // Parses the base64 signature text for the installer; legacy picks the form that signs the raw
  // bytes.
  auto signature_of = [&](bool legacy) {
    auto decoded = decode_base64(key.signature_text(installer, legacy));
    return parse_minisign_signature(decoded.value()).value();
  };
  // Feeds the bytes to the hasher in slices of the given size; substr clamps the last slice to
  // what remains.
  auto digest_in_pieces = [](std::string_view bytes, std::size_t piece) {
    MinisignHasher hasher;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      hasher.add(bytes.substr(at, piece));
    return hasher.finish();
  };
  const MinisignSignature current = signature_of(false);
  for (std::size_t piece : {1u, 7u, 16384u, 1u << 20}) {
    SCOPED_TRACE(piece);
    EXPECT_TRUE(
        verify_minisign_digest(release_key.value(), current, digest_in_pieces(installer, piece)));
  }
  EXPECT_TRUE(verify_minisign(release_key.value(), current, installer));
  // One extra byte changes the digest, so the same signature is refused.
  EXPECT_EQ(
      verify_minisign_digest(release_key.value(), current, digest_in_pieces(installer + "x", 16384))
          .error(),
      "The signature verification failed");
  // The legacy form signs the bytes themselves: refused for an installer as for the manifest.
  EXPECT_EQ(verify_minisign(release_key.value(), signature_of(true), installer).error(),
            "Unexpected signature algorithm");
}

TEST(Base64, DecoderTexts) {
  // Each case holds the decoded bytes on success or the exact error text on failure.
  struct Case {
    const char* text;
    const char* outcome;  // the bytes, or the failure's text
  };
  // Padding may only end a full four-symbol group. In QR== the second symbol R (value 17) has low
  // bits set that one output byte cannot hold, and in QUJ= the J (value 9) has a stray low bit for
  // two bytes. Reported symbols are ASCII codes and offsets count from zero.
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"Q", "Invalid input length: 1"},
      {"QUJDR", "Invalid input length: 5"},
      {"QQ", "Invalid padding"},
      {"QUJD====", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"Q*==", "Invalid symbol 42, offset 1."},
      {"QQ==QQ==", "Invalid symbol 61, offset 2."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
  };
  for (const Case& c : cases) {
    auto decoded = decode_base64(c.text);
    EXPECT_EQ(decoded ? decoded.value() : decoded.error(), c.outcome) << c.text;
  }
}

}  // namespace
}  // namespace zq::updater
