/*
 * Checks the incremental hasher against four known digests, each reached twice on one shared
 * object: from a single update, then from pieces of growing length.
 */
#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>

using kv::crypto::Sha256;

// FIPS 180-2's examples, fed whole and in uneven pieces; the object starts afresh after a digest.
TEST(Sha256, KnownDigestsWhateverThePieces) {
  const struct {
    std::string input, hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  Sha256 hash;
  for (const auto& k : cases) {
    hash.update(k.input);
    EXPECT_EQ(hash.hex_digest(), k.hex) << k.input.size();
    // Pieces grow 1, 4, 13, 40, 121, so the 64-byte block boundary falls inside the fifth, which
    // covers 58 to 179; substr shortens the last one.
    for (std::size_t at = 0, step = 1; at < k.input.size(); at += step, step = step * 3 + 1)
      hash.update(std::string_view(k.input).substr(at, step));
    EXPECT_EQ(hash.hex_digest(), k.hex) << k.input.size() << " in pieces";
  }
}
