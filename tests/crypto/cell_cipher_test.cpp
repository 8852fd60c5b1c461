#include "crypto/cell_cipher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/base64.h"
#include "support/hex_text.h"

using namespace kv;
using namespace kv::crypto;

namespace {

Bytes key_bytes(std::uint8_t first) {
  Bytes k(32);
  for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

CellCipher cipher(std::uint8_t first = 0) { return *new_aes256_cipher(key_bytes(first)); }

}  // namespace

TEST(CellCipher, KnownCellOpens) {
  auto c = cipher();
  EXPECT_EQ(decrypt_text(c, "AAAAAAAAAAAAAAAAT+Ledorg1pjfl1ouhULydfg="), "A");
}

TEST(CellCipher, SealsOpenAndDiffer) {
  auto c = cipher();
  // Appended after what the text holds.
  for (const std::string& text :
       std::vector<std::string>{"A", "abc", "Zoë Smith, 12 Élan Road", std::string(5000, 'x')}) {
    auto a = encrypt_text(c, text), b = encrypt_text(c, text);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->size(), 4 * ((text.size() + 28 + 2) / 3));
    EXPECT_EQ(decrypt_text(c, *a), text);
    EXPECT_EQ(decrypt_text(c, *b), text);
    std::string line = "id,";
    ASSERT_TRUE(seal_append(c, text, line));
    ASSERT_TRUE(line.starts_with("id,"));
    EXPECT_EQ(decrypt_text(c, std::string_view(line).substr(3)), text);
  }
  EXPECT_EQ(encrypt_text(c, "A")->size(), 40u);
  EXPECT_EQ(encrypt_text(c, "abc")->size(), 44u);
  EXPECT_EQ(encrypt_text(c, ""), "");
  std::string untouched = "id,";
  ASSERT_TRUE(seal_append(c, "", untouched));
  EXPECT_EQ(untouched, "id,");
  EXPECT_EQ(decrypt_text(c, ""), "");
}

TEST(CellCipher, DamagedOrForeignCellsFail) {
  auto c = cipher();
  const std::string sealed = *encrypt_text(c, "patient 42");
  const std::string failed = "Decryption failed: the cell could not be authenticated";
  // Every byte flipped in turn: nonce, ciphertext and tag are all covered.
  auto raw = *base64::decode(sealed);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string bad = raw;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_EQ(decrypt_text(c, base64::encode(bad)).error(), failed) << i;
  }
  EXPECT_EQ(decrypt_text(cipher(1), sealed).error(), failed);
  EXPECT_EQ(decrypt_text(c, base64::encode(raw.substr(0, raw.size() - 1))).error(), failed);

  struct Case {
    std::string cell;
    std::string error;
  };
  const Case cases[] = {
      {"AAAA", "Invalid encrypted data: too short"},
      {"AAAAAAAAAAAAAAAA", failed},
      {sealed + "\n", "Base64 decode failed: Invalid symbol 10, offset " + std::to_string(sealed.size()) + "."},
      {"QQ", "Base64 decode failed: Invalid input length: 2"},
  };
  for (const auto& k : cases) EXPECT_EQ(decrypt_text(c, k.cell).error(), k.error) << k.cell;
  // Opened bytes that are not UTF-8.
  std::string not_utf8 = *encrypt_text(c, std::string("ok\xC3(", 4));
  EXPECT_EQ(decrypt_text(c, not_utf8).error(),
            "UTF-8 conversion failed: invalid utf-8 sequence of 1 bytes from index 2");
  std::string cut = *encrypt_text(c, std::string("ok\xE2\x82", 4));
  EXPECT_EQ(decrypt_text(c, cut).error(), "UTF-8 conversion failed: incomplete utf-8 byte sequence from index 2");
}

TEST(CellCipher, KeyLengthAndKeyMaterial) {
  for (std::size_t n : {0u, 16u, 31u, 33u})
    EXPECT_EQ(new_aes256_cipher(Bytes(n)).error(), "Key must be 32 bytes for AES-256") << n;

  const std::string hex64 = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";
  auto k = password_key(hex64);
  ASSERT_TRUE(k);
  EXPECT_EQ(test::hex(k->view()), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  std::string line = "h=";
  crypto::hex_lower(line, k->view().subspan(14, 4));
  EXPECT_EQ(line, "h=0e0f1011");
  // Every byte value, in runs that are and are not whole groups of sixteen.
  Bytes all(256 + 7);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  const std::string hex = test::hex(all);
  ASSERT_EQ(hex.size(), 2 * all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    char expect[3];
    std::snprintf(expect, sizeof expect, "%02x", all[i]);
    EXPECT_EQ(hex.substr(2 * i, 2), expect) << i;
  }
  EXPECT_EQ(test::hex(password_key("")->view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(test::hex(password_key("616263")->view()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(password_key("abc").error(), "Failed to decode password hash: Odd number of digits");
  EXPECT_EQ(password_key("0x12").error(), "Failed to decode password hash: Invalid character 'x' at position 1");
  EXPECT_EQ(decode_hex_bytes("0G").error().text(), "Invalid character 'G' at position 1");
  EXPECT_TRUE(decode_hex_bytes("")->empty());
}

TEST(CellCipher, DevelopmentKeyFromTheEnvironment) {
  ::unsetenv("LOCAL_DEV_ENCRYPTION_KEY");
  EXPECT_EQ(local_dev_encryption().error(),
            "LOCAL_DEV_ENCRYPTION_KEY environment variable is required for local dev encryption. Set it to a "
            "base64-encoded 32-byte key.");
  ::setenv("LOCAL_DEV_ENCRYPTION_KEY", base64::encode(std::string(16, 'k')).c_str(), 1);
  EXPECT_EQ(local_dev_encryption().error(), "LOCAL_DEV_ENCRYPTION_KEY must be exactly 32 bytes (got 16 bytes)");
  const std::string key32 = base64::encode(std::string(32, 'k'));
  ::setenv("LOCAL_DEV_ENCRYPTION_KEY", (" " + key32).c_str(), 1);
  EXPECT_EQ(local_dev_encryption().error(), "Failed to decode LOCAL_DEV_ENCRYPTION_KEY: Invalid symbol 32, offset 0.");
  ::setenv("LOCAL_DEV_ENCRYPTION_KEY", key32.c_str(), 1);
  auto ctx = local_dev_encryption();
  ::unsetenv("LOCAL_DEV_ENCRYPTION_KEY");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->key_id, "local-dev-key");
  EXPECT_EQ(ctx->encrypted_data_key, Bytes(32, 'k'));
  auto sealed = encrypt_text(*ctx->cipher, "x");
  EXPECT_EQ(decrypt_text(*new_aes256_cipher(Bytes(32, 'k')), *sealed), "x");
}

TEST(CellCipher, ManyThreadsShareOneCipher) {
  auto c = cipher();
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
        auto s = encrypt_text(c, text);
        if (!s || decrypt_text(c, *s) != text) ++bad;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}
