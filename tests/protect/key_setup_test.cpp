// Export encryption, pseudonymiser and decryption key set-ups against the backend stand-in.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "crypto/encoding.h"
#include "net/key_service_fixture.h"
#include "net/kms_client.h"
#include "protect/key_setup.h"
#include "support/hex_text.h"

namespace kv::test {
namespace {

using protect::ExportKeyRequest;

constexpr const char* kDecrypt = "/api/kms/decrypt-data-key";
constexpr const char* kGenerate = "/api/kms/generate-data-key";
// Stands for a password hash: 64 hexadecimal digits, which decode to 32 bytes.
const std::string kPasswordHash(64, 'a');

std::string b64(const KeyBytes& k) { return base64::encode(std::string(k.begin(), k.end())); }

// Gives a repeatable key that differs by seed: seed 1 starts 1, 8, 15. The sum wraps at 256, and
// since 7 is odd, no byte repeats within the 32.
KeyBytes key32(std::uint8_t seed) {
  KeyBytes k(32);
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
  return k;
}

// True when `b` opens a cell sealed with `a`.
bool same_key(const crypto::CellCipher& a, const crypto::CellCipher& b) {
  // Compares keys by use, so no key bytes need to be read out of a cipher. A failed seal is turned
  // into an error, which makes the answer false instead of dereferencing an empty result.
  auto sealed = crypto::encrypt_text(a, "probe value");
  auto opened = sealed ? crypto::decrypt_text(b, *sealed) : std::unexpected(std::string("seal failed"));
  return opened && *opened == "probe value";
}

// The result is dereferenced unchecked, so the key must have the length that AES-256 takes.
crypto::CellCipher cipher_of(const KeyBytes& k) { return *crypto::new_aes256_cipher(k); }

// Works out the expected combined key apart from the set-up code: each byte of the data key is
// XORed with the byte of the password key at the same place. The length stays that of the data
// key, and the caller's key is untouched because it is passed by value.
KeyBytes with_password(KeyBytes k) {
  auto pw = crypto::password_key(kPasswordHash);
  for (std::size_t i = 0; i < k.size() && i < pw->size(); ++i) k[i] ^= pw->view()[i];
  return k;
}

TEST_F(KeyServiceTest, ExportSetUpUnwrapsRotatesOrGenerates) {
  const KeyBytes k = key32(1);
  const std::string wrapped = backend->wrap(k);

  auto existing = protect::setup_export_encryption({"tok", std::nullopt, wrapped, std::nullopt}, config());
  ASSERT_TRUE(existing) << existing.error();
  EXPECT_TRUE(same_key(*existing->context.cipher, cipher_of(k)));
  auto info = protect::encryption_key_info(*existing);
  // An unwrapped key is reported with the same wrapped text that came in and an empty key_id; the
  // generated key below carries the id the service gave it.
  EXPECT_EQ(rec::to_json(info), R"({"encrypted_key_base64":")" + wrapped +
                                    R"(","key_id":"","encryption_enabled":true,"provider":"aws-kms"})");
  EXPECT_TRUE(backend->generated().empty());

  // Rejected by the key service: a new key is generated and reported.
  auto rotated = protect::setup_export_encryption(
      {"tok", std::nullopt, BackendStandIn::foreign_wrapped_key(), std::nullopt}, config());
  ASSERT_TRUE(rotated) << rotated.error();
  auto made = backend->generated();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(same_key(*rotated->context.cipher, cipher_of(made[0].key)));
  // The new wrapped form has to be reported in place of the rejected one, because cells sealed
  // from now on can only be opened by unwrapping this one.
  EXPECT_EQ(protect::encryption_key_info(*rotated).encrypted_key_base64, made[0].wrapped);
  EXPECT_EQ(protect::encryption_key_info(*rotated).key_id, "stand-in-key-1");
  EXPECT_NE(log_text().find("no longer usable"), std::string::npos);

  // No key yet, with a password: the export key is the data key combined with the password key.
  auto fresh = protect::setup_export_encryption({"tok", kPasswordHash, std::nullopt, std::nullopt}, config());
  ASSERT_TRUE(fresh) << fresh.error();
  made = backend->generated();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_TRUE(same_key(*fresh->context.cipher, cipher_of(with_password(made[1].key))));
  // The data key alone must not open the cells; without this check, a set-up that ignored the
  // password could go unnoticed if the helper above did the same.
  EXPECT_FALSE(same_key(*fresh->context.cipher, cipher_of(made[1].key)));
}

TEST_F(KeyServiceTest, ExportSetUpFailures) {
  const std::string wrapped = backend->wrap(key32(2));
  struct Case {
    std::optional<ScriptedAnswer> decrypt, generate;
    ExportKeyRequest request;
    std::optional<std::string> endpoint;
    std::string error;
  };
  // The 401 and the 503 say nothing about whether the wrapped key is still good, so both end in an
  // error that asks for a retry instead of a new key. In the third case the service returns 16
  // bytes, which the password does not lengthen. An empty endpoint differs from an absent one, and
  // "xyz" fails for its three digits.
  const Case cases[] = {
      {ScriptedAnswer{401, "expired"},
       {},
       {"tok", {}, wrapped, {}},
       {},
       "Could not access the dataset encryption key: KMS API: Unauthorized \u2014 expired. Your session may have "
       "expired "
       "\u2014 sign in again, then retry the export."},
      {ScriptedAnswer{503, "busy"},
       {},
       {"tok", {}, wrapped, {}},
       {},
       "Could not access the dataset encryption key: KMS API decrypt error 503 Service Unavailable: busy. The existing "
       "key has been left unchanged \u2014 retry the export."},
      {{},
       ScriptedAnswer{200, R"({"plaintextKey":")" + b64(KeyBytes(16, 1)) + R"(","keyId":"k","encryptedKey":"AA=="})"},
       {"tok", kPasswordHash, {}, {}},
       {},
       "Key must be 32 bytes for AES-256"},
      {{}, {}, {std::nullopt, {}, wrapped, {}}, {}, "KMS id_token required for encryption but not provided"},
      {{}, {}, {"tok", {}, wrapped, {}}, "", "kmsEndpoint not configured in config.json api section"},
      {{}, {}, {"tok", "xyz", wrapped, {}}, {}, "Failed to decode password hash: Odd number of digits"},
  };
  for (const auto& c : cases) {
    // The last three cases script no answer: a missing token, an empty endpoint and an undecodable
    // hash must each fail without help from the service.
    if (c.decrypt) backend->script(kDecrypt, *c.decrypt);
    if (c.generate) backend->script(kGenerate, *c.generate);
    auto r = protect::setup_export_encryption(c.request, config(c.endpoint));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // The scripted reply of the third case does not count as a generated key, so the list must be
  // empty after all six cases.
  EXPECT_TRUE(backend->generated().empty());  // an unauthorised or failing unwrap never rotates the key
}

TEST_F(KeyServiceTest, DevelopmentKeyOnlyWhenAllowedExactly) {
  const KeyBytes dev = key32(9);
  struct Case {
    const char* allow;
    bool dev_key;
    std::string expect;  // "local-dev" or the failure
  };
  // Only the exact text "true" allows the development key. "TRUE", "1" and "true " with a trailing
  // space count as not allowed, so the caller gets the ordinary missing-token error even though a
  // usable key is set. Once allowed, a missing key is an error of its own.
  const Case cases[] = {
      {"TRUE", true, "KMS id_token required for encryption but not provided"},
      {"1", true, "KMS id_token required for encryption but not provided"},
      {"true ", true, "KMS id_token required for encryption but not provided"},
      {"true", true, "local-dev"},
      {"true", false,
       "LOCAL_DEV_ENCRYPTION_KEY environment variable is required for local dev encryption. Set it to a base64-encoded "
       "32-byte key."},
  };
  for (const auto& c : cases) {
    // The environment outlives each pass of the loop, so the value is overwritten, and the key is
    // removed explicitly for the case that needs it absent.
    setenv("ALLOW_LOCAL_DEV_ENCRYPTION", c.allow, 1);
    if (c.dev_key)
      setenv("LOCAL_DEV_ENCRYPTION_KEY", b64(dev).c_str(), 1);
    else
      unsetenv("LOCAL_DEV_ENCRYPTION_KEY");
    auto r = protect::setup_export_encryption({std::nullopt, {}, {}, {}}, config());
    if (c.expect == "local-dev") {
      ASSERT_TRUE(r) << r.error();
      auto info = protect::encryption_key_info(*r);
      EXPECT_EQ(info.provider, "local-dev");
      EXPECT_EQ(info.encrypted_key_base64, "");  // the development key itself is never handed out
      EXPECT_TRUE(same_key(*r->context.cipher, cipher_of(dev)));
    } else {
      ASSERT_FALSE(r) << c.allow;
      EXPECT_EQ(r.error(), c.expect) << c.allow;
    }
  }
  // The environment belongs to the whole process; a value left behind would let later tests fall
  // back to the development key.
  unsetenv("ALLOW_LOCAL_DEV_ENCRYPTION");
  unsetenv("LOCAL_DEV_ENCRYPTION_KEY");
  // Neither the refusals nor the fallback contact the key service.
  EXPECT_TRUE(backend->requests().empty());
  // The fallback is a warning even with enhanced logging off.
  set_enhanced(false);
  setenv("ALLOW_LOCAL_DEV_ENCRYPTION", "true", 1);
  setenv("LOCAL_DEV_ENCRYPTION_KEY", b64(dev).c_str(), 1);
  ASSERT_TRUE(protect::setup_export_encryption({std::nullopt, {}, {}, {}}, config()));
  unsetenv("ALLOW_LOCAL_DEV_ENCRYPTION");
  unsetenv("LOCAL_DEV_ENCRYPTION_KEY");
  auto log = log_text();
  EXPECT_NE(log.find("[WARN] warning_message"), std::string::npos) << log;
  EXPECT_NE(log.find("falling back to local dev encryption"), std::string::npos);
  // The key is searched for in base64, the form it has in the environment variable.
  EXPECT_EQ(log.find(b64(dev)), std::string::npos);
}

// The last two flags of the request say whether the pseudonymisation key and the anonymise key are
// needed. The first is fetched from the service and requires a token; the second comes with the
// request.
TEST_F(KeyServiceTest, PseudonymiserPreparation) {
  using protect::PseudonymiserRequest;
  protect::IdentifierPlaceholderStore placeholders;
  // Nothing needed: no request and no token.
  EXPECT_TRUE(protect::prepare_pseudonymiser(PseudonymiserRequest{}, config(), placeholders));
  EXPECT_TRUE(backend->requests().empty());
  EXPECT_EQ(protect::prepare_pseudonymiser({std::nullopt, {}, {}, true, false}, config(), placeholders).error(),
            "id_token required to fetch the pseudonymisation key");
  EXPECT_TRUE(protect::prepare_pseudonymiser({"tok", {}, {}, true, false}, config(), placeholders));
  // Exactly one request so far: the call without a token was refused before anything was sent.
  EXPECT_EQ(backend->requests().size(), 1u);
  backend->script("/api/kms/pseudonymisation-key", {404, ""});
  EXPECT_EQ(protect::prepare_pseudonymiser({"tok", {}, {}, true, false}, config(), placeholders).error(),
            "Pseudonymisation key API: No pseudonymisation key configured for this client");

  // The anonymise key: 64 hex digits, absent (random), or refused.
  const std::string good(64, 'b');
  // No token is given here, since the anonymise key is not fetched from the service.
  EXPECT_TRUE(protect::prepare_pseudonymiser({{}, {}, good, false, true}, config(), placeholders));
  EXPECT_TRUE(protect::prepare_pseudonymiser({{}, {}, std::nullopt, false, true}, config(), placeholders));
  // Each value breaks the rule in its own way: 62 digits are valid hex but only 31 bytes, 66 are
  // 33 bytes, 63 is an odd count, and the last has the right length but ends in a letter outside
  // hex.
  for (std::string bad : {std::string(62, 'b'), std::string(66, 'b'), std::string(63, 'b'), std::string(63, 'b') + "g"})
    EXPECT_EQ(protect::prepare_pseudonymiser({{}, {}, bad, false, true}, config(), placeholders).error(),
              "anonymise_key must be 64 hexadecimal digits (a 32-byte key)")
        << bad;
  // Not needed: a malformed key in the request is ignored.
  EXPECT_TRUE(protect::prepare_pseudonymiser({{}, {}, "zz", false, false}, config(), placeholders));
}

TEST_F(KeyServiceTest, DecryptionCandidatesAndHistory) {
  // The current key comes first, then the history in its order, without blanks or repeats: A, then
  // B, A, blank and C gives A, B, C.
  protect::DecryptionKeyRequest req{"tok", {}, {}, "A", {"B", "A", "", "C"}};
  EXPECT_EQ(protect::decryption_key_candidates(req), (std::vector<std::string>{"A", "B", "C"}));

  const KeyBytes current = key32(3), old = key32(4);
  // Current fine, history entry rejected: one cipher.
  auto one = protect::setup_decryption_keys(
      {"tok", {}, {}, backend->wrap(current), {BackendStandIn::foreign_wrapped_key()}}, config());
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_TRUE(same_key((*one)[0], cipher_of(current)));
  auto log = log_text();
  // Keys are numbered from 1 with the current one first, so the rejected history entry is number
  // 2. It costs a log message, not the whole set-up.
  EXPECT_NE(log.find("Data key 2 of 2 could not be unwrapped"), std::string::npos);
  EXPECT_NE(log.find("1 of 2 data key(s) available for decryption"), std::string::npos);

  // Both usable, in order, with the password applied.
  auto both = protect::setup_decryption_keys({"tok", {}, kPasswordHash, backend->wrap(current), {backend->wrap(old)}},
                                             config());
  ASSERT_TRUE(both) << both.error();
  // The order is part of the result: the current key stands first, and the password is applied to
  // the history keys as well.
  ASSERT_EQ(both->size(), 2u);
  EXPECT_TRUE(same_key((*both)[0], cipher_of(with_password(current))));
  EXPECT_TRUE(same_key((*both)[1], cipher_of(with_password(old))));

  // All rejected: the first rejection's text.
  auto none = protect::setup_decryption_keys(
      {"tok", {}, {}, BackendStandIn::foreign_wrapped_key(), {BackendStandIn::foreign_wrapped_key()}}, config());
  // The same rejection that makes the export set-up generate a new key is an error here, because a
  // new key could not open cells that are already sealed.
  EXPECT_EQ(none.error(), R"(KMS API decrypt error 400 Bad Request: {"error":"InvalidCiphertextException"})");

  // A 16-byte data key with a password gives a 16-byte key.
  backend->script(kDecrypt, {200, R"({"plaintextKey":")" + b64(KeyBytes(16, 5)) + "\"}"});
  EXPECT_EQ(protect::setup_decryption_keys({"tok", {}, kPasswordHash, "W", {}}, config()).error(),
            "Key must be 32 bytes for AES-256");

  // Remembers the count so that the check at the end proves that neither refusal, for blank
  // candidates or for a missing token, sent a request.
  const auto sent = backend->requests().size();
  EXPECT_EQ(protect::setup_decryption_keys({"tok", {}, {}, "", {""}}, config()).error(),
            "No usable decryption key for this dataset");
  EXPECT_EQ(protect::setup_decryption_keys({std::nullopt, {}, {}, "A", {}}, config()).error(),
            "KMS id_token required for decryption");
  EXPECT_EQ(backend->requests().size(), sent);
}

// Goes through unwrapping, generating, pseudonymisation and decryption, then a failing generate
// call, and searches the collected log for every key that was in play.
TEST_F(KeyServiceTest, NoKeyBytesInTheLog) {
  protect::IdentifierPlaceholderStore placeholders;
  const KeyBytes k = key32(5);
  const std::string wrapped = backend->wrap(k);
  ASSERT_TRUE(protect::setup_export_encryption({"tok", kPasswordHash, wrapped, std::nullopt}, config()));
  // Has no wrapped key, so it generates one, which puts a fresh key on the list searched below.
  ASSERT_TRUE(protect::setup_export_encryption({"tok", std::nullopt, std::nullopt, std::nullopt}, config()));
  ASSERT_TRUE(protect::prepare_pseudonymiser({"tok", {}, std::string(64, 'c'), true, true}, config(), placeholders));
  ASSERT_TRUE(protect::setup_decryption_keys({"tok", {}, {}, wrapped, {}}, config()));
  backend->script(kGenerate, {500, "oops"});
  (void)net::kms_generate_data_key(creds(), http());
  const std::string log = log_text();
  // Without this check, an empty log would pass all the searches that follow.
  ASSERT_NE(log.find("debug_message"), std::string::npos);  // the debug messages were written
  std::vector<KeyBytes> keys{k, backend->pseudonymisation_key()};
  for (const auto& g : backend->generated()) keys.push_back(g.key);
  // Each key is looked for in both base64 and hex, since either form would give it away.
  for (const auto& key : keys) {
    EXPECT_EQ(log.find(b64(key)), std::string::npos);
    EXPECT_EQ(log.find(test::hex(key)), std::string::npos);
  }
  EXPECT_EQ(log.find("token-abc"), std::string::npos);
}

// Shows which key each mix of column settings calls for, with no key service involved.
TEST(KeyNeeds, ColumnSelections) {
  auto col = [](bool import, bool pseudo, bool anon, std::optional<records::AnonPattern> p) {
    records::ColumnConfig c;
    c.name = "c";
    c.should_import = import;
    c.should_pseudonymize = pseudo;
    c.should_anonymize = anon;
    c.anon_pattern = p;
    return c;
  };
  using records::AnonPattern;
  // A postcode is generalised rather than replaced by a keyed pseudonym, so it needs no
  // pseudonymisation key, but the export must still be encrypted.
  std::vector<records::ColumnConfig> generalised{col(true, true, false, AnonPattern::Postcode)};
  EXPECT_FALSE(protect::needs_pseudonymisation_key(generalised));
  EXPECT_TRUE(protect::needs_export_encryption(generalised));
  // A hidden column has the opposite needs: its NHS numbers still call for the pseudonymisation
  // key, though it is not imported and so asks for no export encryption.
  std::vector<records::ColumnConfig> hidden_nhs{col(false, true, false, AnonPattern::NhsNumber)};
  EXPECT_TRUE(protect::needs_pseudonymisation_key(hidden_nhs));
  EXPECT_FALSE(protect::needs_export_encryption(hidden_nhs));
  std::vector<records::ColumnConfig> anon{col(true, false, true, std::nullopt), col(false, false, true, std::nullopt)};
  EXPECT_TRUE(protect::needs_anonymise_key(anon));
  EXPECT_FALSE(protect::needs_pseudonymisation_key(anon));
  // Keeps only the imported column and then hides it. With no imported column left to anonymise,
  // the key is no longer needed, unlike the pseudonymisation key above.
  anon.resize(1);
  anon[0].should_import = false;
  EXPECT_FALSE(protect::needs_anonymise_key(anon));
}

}  // namespace
}  // namespace kv::test
