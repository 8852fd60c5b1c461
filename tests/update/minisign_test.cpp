// Minisign signatures made by the minisign program at test time, read and checked with libsodium
// (form, key, trusted comment), then checked over exactly the signed bytes: both signature forms,
// and every way a package or signature can be tampered with.
#include <gtest/gtest.h>

#include "update/minisign.h"
#include "update_fixture.h"

using namespace kv;

namespace {

// Re-encodes a signature file after `edit` changed its text.
std::string edited(const std::string& sig_b64, const std::function<void(std::string&)>& edit) {
  std::string text = *base64::decode(sig_b64);
  edit(text);
  return base64::encode(text);
}

}  // namespace

TEST(UpdateMinisign, VerifiesBothFormsAndRefusesTampering) {
  test::TempDir t;
  test::MinisignPair pair(t.path() / "keys");
  test::MinisignPair other(t.path() / "other");
  auto key = update::parse_minisign_key(pair.pubkey_setting());
  ASSERT_TRUE(key) << key.error();

  const std::string package(100'000, 'p');
  const std::string hashed = pair.sign(package, false, "release 2.26.0");
  const std::string legacy = pair.sign(package, true, "release 2.26.0");
  std::string flipped = package;
  flipped[5000] ^= 1;
  // The signature is read on its own; the bytes are checked against it afterwards.
  for (const auto& sig : {hashed, legacy}) {
    auto read = update::read_minisign_signature(sig, *key);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->trusted_comment, "release 2.26.0");
    EXPECT_EQ(read->prehashed, sig == hashed);
    EXPECT_TRUE(update::signs_bytes(*read, package, *key));
    EXPECT_FALSE(update::signs_bytes(*read, flipped, *key));
    EXPECT_FALSE(update::signs_bytes(*read, package + "x", *key));
  }

  const std::string id = update::key_id_text(key->key_id);
  const auto other_key = *update::parse_minisign_key(other.pubkey_setting());
  const struct {
    std::string sig;
    std::string want;
  } refused[] = {
      {edited(hashed, [](std::string& s) { s.replace(s.find("release 2.26.0"), 14, "release 9.99.0"); }),
       "The update signature's trusted comment does not match its signature"},
      {other.sign(package), "The update package was signed with another key (key id " +
                                update::key_id_text(other_key.key_id) + ", expected " + id + ")"},
      {"",
       "The update signature is not a valid minisign signature: expected four lines: untrusted comment, signature, "
       "trusted comment, comment signature"},
      {"not base64!", "The update signature is not a valid minisign signature: Invalid symbol 32, offset 3."},
      {edited(hashed, [](std::string& s) { s.erase(s.find('\n') + 1, 4); }),
       "The update signature is not a valid minisign signature: the signature lines have the wrong length"},
  };
  for (const auto& c : refused) {
    auto v = update::read_minisign_signature(c.sig, *key);
    ASSERT_FALSE(v) << c.want;
    EXPECT_EQ(v.error(), c.want);
  }

  EXPECT_EQ(update::parse_minisign_key("").error(),
            "The update public key is not a valid minisign public key: the key is empty");
  EXPECT_FALSE(update::parse_minisign_key(base64::encode("untrusted comment: x\nRWQ\n")));
}
