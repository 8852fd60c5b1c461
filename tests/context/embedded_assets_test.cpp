// The asset set compiled into the program, checked against its own contents.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>
#include <set>

#include "context/asset_server.h"
#include "context/context.h"

using namespace kv::context;

namespace {

// Builds a CSP hash source from the raw bytes: the 32-byte SHA-256 digest in padded Base64 behind
// the "sha256-" prefix. The result can be compared directly with the listed hashes.
std::string digest_source(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  // 32 bytes encode to 44 characters and EVP_EncodeBlock adds a NUL, so 45 of the 64 bytes are
  // used. The returned count leaves the NUL out.
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, md, SHA256_DIGEST_LENGTH);
  return "sha256-" + std::string(reinterpret_cast<char*>(b64), n);
}

// A missing path records a failure and gives an empty text, so the calling test goes on. A damaged
// entry gives a marker that no real page should equal.
std::string body(const char* path) {
  const auto* e = embedded_assets().find(path);
  EXPECT_NE(e, nullptr) << path;
  return e ? decompress(*e).value_or("<damaged>") : "";
}

}  // namespace

TEST(EmbeddedAssets, EveryEntryIsFoundAndDecompresses) {
  const auto& set = embedded_assets();
  ASSERT_GT(set.entries().size(), 5u);
  for (const auto& e : set.entries()) {
    // Compares addresses, not contents: the lookup must return this very entry, so two entries
    // with the same path would fail here.
    EXPECT_EQ(set.find(e.path), &e) << e.path;
    EXPECT_TRUE(decompress(e).has_value()) << e.path;
  }
  EXPECT_EQ(set.find("/not/there.js"), nullptr);
}

TEST(EmbeddedAssets, SharedPagesAndConfiguration) {
  EXPECT_EQ(body("/index.html"), body("/404.html"));
  EXPECT_EQ(body("/index.html"), body("/app.html"));
  EXPECT_EQ(body("/config.json"), body("/config.production.json"));
  auto config = body("/config.json");
  EXPECT_NE(config.find("\"hmacKey\""), std::string::npos);
  EXPECT_NE(body("/config.test.json").find("\"hmacKey\": \"\""), std::string::npos);
}

TEST(EmbeddedAssets, PolicyCarriesTheDigestOfEveryScriptFile) {
  const auto& set = embedded_assets();
  std::set<std::string> expected;
  for (const auto& e : set.entries())
    if (e.path.ends_with(".js")) expected.insert(digest_source(*decompress(e)));
  ASSERT_FALSE(expected.empty());
  // Both sides are sets, so the order and repeats of the hashes don't matter, but a missing or
  // surplus one does.
  std::set<std::string> listed(set.global_hashes().begin(), set.global_hashes().end());
  EXPECT_EQ(listed, expected);

  AssetServer server(set, base_policy());
  auto index = server.serve("/index.html");
  for (const auto& h : expected) EXPECT_NE(index.csp.find("'" + h + "'"), std::string::npos) << h;
  EXPECT_EQ(index.csp.find("'nonce-"), std::string::npos);

  // The loading page: its inline loader is listed by digest, its style element gets a nonce.
  auto start = server.serve("/start.html");
  std::smatch m;
  // [\s\S] also matches line breaks, which a dot would not, and the lazy repeat stops at the first
  // closing tag. The digest covers the exact text between the tags, white space included.
  ASSERT_TRUE(std::regex_search(start.body, m, std::regex("<script>([\\s\\S]*?)</script>")));
  EXPECT_NE(start.csp.find("'" + digest_source(m[1]) + "'"), std::string::npos);
  ASSERT_TRUE(std::regex_search(start.body, m, std::regex("<style nonce=\"([^\"]+)\"")));
  // The nonce read from the served page must be the one in the policy of that same response.
  EXPECT_NE(start.csp.find("style-src 'self' 'unsafe-inline' 'nonce-" + m[1].str() + "'"), std::string::npos);
}
