// The backend stand-in that `make run` starts takes only the user pool's identity tokens, as the
// real backend does: the key client gets keys with a token the pool signed, and nothing with any
// other bearer token.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>

#include "core/base64.h"
#include "core/json.h"
#include "net/key_service_fixture.h"
#include "net/kms_client.h"
#include "support/run_invoke.h"

namespace kv::test {
namespace {

std::string b64url(std::string_view bytes) {
  std::string t = base64::encode(bytes);
  while (!t.empty() && t.back() == '=') t.pop_back();
  for (char& c : t) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return t;
}

// An RSA signing key, as the user pool holds one.
struct SigningKey {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  ~SigningKey() { EVP_PKEY_free(key); }
  std::string public_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
  }
  std::string sign(std::string_view header_json, std::string_view claims_json) const {
    const std::string signed_part = b64url(header_json) + "." + b64url(claims_json);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t n = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
    std::string sig(n, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
    EVP_MD_CTX_free(ctx);
    sig.resize(n);
    return signed_part + "." + b64url(sig);
  }
};

constexpr std::string_view kRs256 = R"({"alg":"RS256","typ":"JWT","kid":"k1"})";
const std::string kIssuer = "http://127.0.0.1:4500/eu-west-2_LocalRun";
const std::string kClient = "localrun0webclient000000";

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string claims(std::string_view use = "id", std::string_view iss = kIssuer, std::string_view aud = kClient,
                   std::int64_t exp = now() + 3600) {
  json::Writer w;
  w.begin_object()
      .key("sub")
      .string("u-1")
      .key("iss")
      .string(iss)
      .key("aud")
      .string(aud)
      .key("token_use")
      .string(use)
      .key("exp")
      .integer(exp)
      .key("cognito:username")
      .string("demo")
      .end_object();
  return w.take();
}

TEST(IdentityTokens, OnlyThePoolsUnexpiredIdentityTokensForTheClientPass) {
  const SigningKey pool, other;
  const IdentityTokenCheck check{pool.public_pem(), kIssuer, kClient};
  const std::string good = pool.sign(kRs256, claims());
  // The claims swapped for others under the original signature.
  const std::size_t a = good.find('.'), b = good.rfind('.');
  const std::string tampered =
      good.substr(0, a + 1) + b64url(claims("id", kIssuer, kClient, now() + 99999)) + good.substr(b);
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {good, std::nullopt},
      {other.sign(kRs256, claims()), "the token's signature does not verify"},
      {tampered, "the token's signature does not verify"},
      {pool.sign(R"({"alg":"HS256"})", claims()), "the token is not signed with RS256"},
      {pool.sign(R"({"alg":"none"})", claims()), "the token is not signed with RS256"},
      {pool.sign(kRs256, claims("access")), "not an identity token"},
      {pool.sign(kRs256, claims("id", "http://127.0.0.1:1/other")), "the token was issued by another user pool"},
      {pool.sign(kRs256, claims("id", kIssuer, "someone-else")), "the token was issued for another client"},
      {pool.sign(kRs256, claims("id", kIssuer, kClient, now() - 1)), "the token has expired"},
      {"token-abc", "not a signed token"},
      {"a.b.c.d", "not a signed token"},
  };
  for (const auto& [token, fault] : cases) EXPECT_EQ(identity_token_fault(check, token, now()), fault) << token;
}

class CheckingBackend : public KeyServiceTest {
 protected:
  void SetUp() override {
    KeyServiceTest::SetUp();
    BackendOptions options;
    options.identity = IdentityTokenCheck{pool.public_pem(), kIssuer, kClient};
    backend = std::make_unique<BackendStandIn>(options);
    network.settings().replace({std::nullopt, std::nullopt, backend->ca_file()}, std::nullopt);
  }
  SigningKey pool;
};

TEST_F(CheckingBackend, KeysOnlyForThePoolsIdentityTokens) {
  const std::string token = pool.sign(kRs256, claims());
  const net::KmsCredentials good{token, backend->base_url(), std::nullopt};
  auto generated = net::kms_generate_data_key(good, http());
  ASSERT_TRUE(generated) << generated.error();
  EXPECT_TRUE(net::kms_decrypt_data_key(backend->wrap(KeyBytes(32, 7)), good, http()));
  EXPECT_TRUE(net::kms_pseudonymisation_key(good, http()));

  const SigningKey stranger;
  for (const std::string& bad : {std::string("token-abc"), stranger.sign(kRs256, claims())}) {
    const net::KmsCredentials creds{bad, backend->base_url(), std::nullopt};
    EXPECT_FALSE(net::kms_generate_data_key(creds, http())) << bad;
    auto unwrapped = net::kms_decrypt_data_key(backend->wrap(KeyBytes(32, 7)), creds, http());
    ASSERT_FALSE(unwrapped) << bad;
    EXPECT_EQ(unwrapped.error().kind, net::KmsErrorKind::Auth);
    auto pseudo = net::kms_pseudonymisation_key(creds, http());
    ASSERT_FALSE(pseudo) << bad;
    EXPECT_NE(pseudo.error().find("Unauthorized"), std::string::npos) << pseudo.error();
  }
  EXPECT_EQ(backend->generated().size(), 1u);
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// The stand-in as `make run` starts it: its data folder (keys, uploads, telemetry) is the user's
// alone, also when it was there before with wider permissions.
TEST(BackendProgram, DataFolderIsPrivateAndTheTokenOptionsGoTogether) {
  TempDir t;
  const auto data = t / "backend";
  std::filesystem::create_directory(data);
  std::filesystem::permissions(data, std::filesystem::perms(0755));
  const SigningKey pool;
  const std::string key = t.write("pool.pem", pool.public_pem());
  const std::string program = (build_dir() / "backend_stand_in").string();
  auto start = [&](std::vector<std::string> args, std::string& first_line) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first_line += c;
    ::close(out[0]);
    return static_cast<int>(pid);
  };
  std::string line;
  const int pid = start(
      {"--data-dir", data.string(), "--token-key", key, "--token-issuer", kIssuer, "--token-audience", kClient}, line);
  ASSERT_GT(pid, 0);
  EXPECT_NE(line.find("\"url\":\"https://127.0.0.1:"), std::string::npos) << line;
  EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::string none;
  const int refused = start({"--data-dir", data.string(), "--token-key", key}, none);
  ::waitpid(refused, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace kv::test
