#include "crypto/keyed_hash.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "crypto/encoding.h"
#include "support/hex_text.h"

using namespace kv::crypto;

namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(KeyedHash, Rfc4231Cases) {
  EXPECT_EQ(kv::test::hex(KeyedHash(bytes("Jefe")).mac("what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  const std::string long_key(131, '\xaa');
  EXPECT_EQ(kv::test::hex(KeyedHash(bytes(long_key)).mac("Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(KeyedHash, EveryLengthAroundTheBlockBoundaries) {
  // Against OpenSSL's own HMAC for messages of every length up to three blocks and a half.
  const std::string key = "pseudo-key-pseudo-key-pseudo-key";
  const KeyedHash h(bytes(key));
  std::string message;
  for (std::size_t n = 0; n <= 224; ++n, message += static_cast<char>('a' + n % 26)) {
    unsigned char expect[32];
    unsigned int len = 0;
    ASSERT_TRUE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                     reinterpret_cast<const unsigned char*>(message.data()), message.size(), expect, &len));
    EXPECT_EQ(kv::test::hex(h.mac(message)), kv::test::hex(std::span<const std::uint8_t>(expect, len))) << n;
  }
}
