// Key service client against the loopback backend stand-in.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "net/key_service_fixture.h"
#include "net/kms_client.h"
#include "support/plain_http_stand_in.h"

namespace kv::test {
namespace {

using net::KmsErrorKind;

constexpr const char* kDecrypt = "/api/kms/decrypt-data-key";
constexpr const char* kGenerate = "/api/kms/generate-data-key";
constexpr const char* kPseudo = "/api/kms/pseudonymisation-key";

// The iterator-range constructor copies zero bytes too, so a key containing one is encoded whole.
std::string b64(const KeyBytes& k) { return base64::encode(std::string(k.begin(), k.end())); }

// Each row scripts a reply for the decrypt path, then makes one call and checks both the text and
// the kind, since the kind can differ where the status does not.
TEST_F(KeyServiceTest, DecryptStatusesGiveMessagesAndKinds) {
  struct Case {
    int status;
    std::string body;
    std::string message;
    KmsErrorKind kind;
  };
  // The body can outweigh the status: 401 with "NotFoundException" gives InvalidKey, while 401
  // with "expired" gives Auth, and a 500 naming KMSInvalidStateException is InvalidKey too. An
  // empty body still leaves the ": " at the end of the message, and 599, which has no standard
  // reason phrase, gets "<unknown status code>".
  const Case cases[] = {
      {400, "", "KMS API decrypt error 400 Bad Request: ", KmsErrorKind::InvalidKey},
      {500, "KMSInvalidStateException", "KMS API decrypt error 500 Internal Server Error: KMSInvalidStateException",
       KmsErrorKind::InvalidKey},
      {401, "NotFoundException", "KMS API: Unauthorized \u2014 NotFoundException", KmsErrorKind::InvalidKey},
      {401, "expired", "KMS API: Unauthorized \u2014 expired", KmsErrorKind::Auth},
      {403, "no", "KMS API: Forbidden \u2014 no", KmsErrorKind::Auth},
      {404, "gone", "KMS API decrypt error 404 Not Found: gone", KmsErrorKind::Transient},
      {429, "slow down", "KMS API decrypt error 429 Too Many Requests: slow down", KmsErrorKind::Transient},
      {503, "", "KMS API decrypt error 503 Service Unavailable: ", KmsErrorKind::Transient},
      {599, "x", "KMS API decrypt error 599 <unknown status code>: x", KmsErrorKind::Transient},
  };
  for (const auto& c : cases) {
    backend->script(kDecrypt, {c.status, c.body});
    auto r = net::kms_decrypt_data_key("d3JhcHBlZA==", creds(), http());
    // Reading error() is valid only when the result holds no value, so this check must come first.
    // A failed ASSERT leaves the whole test, so later rows would not run; a failed EXPECT lets
    // them go on.
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().message, c.message) << c.status;
    EXPECT_EQ(r.error().kind, c.kind) << c.status;
  }
  // The log gathers lines from the whole loop, so these two checks ask for one match anywhere, not
  // one per row. They rely on the enhanced logging that SetUp switches on.
  EXPECT_NE(log_text().find("kms_api_error"), std::string::npos);
  EXPECT_NE(log_text().find("kind=Transient"), std::string::npos);
}

TEST_F(KeyServiceTest, UnreadableSuccessBodiesAreProtocolFailures) {
  // "{}" is valid JSON but lacks the key field, so it counts as a parse failure. The second body
  // has the field with text that is not base64 and fails one step later, at decoding. Both end as
  // Protocol, and the prefix tells the two steps apart.
  backend->script(kDecrypt, {200, "{}"});
  auto r = net::kms_decrypt_data_key("x", creds(), http());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to parse KMS decrypt response: ")) << r.error().message;
  EXPECT_EQ(r.error().kind, KmsErrorKind::Protocol);
  backend->script(kDecrypt, {200, R"({"plaintextKey":"not base64!"})"});
  r = net::kms_decrypt_data_key("x", creds(), http());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to decode decrypted key: ")) << r.error().message;
  EXPECT_EQ(r.error().kind, KmsErrorKind::Protocol);
}

// These two requests report failure as plain text, without the kind that decrypt gives.
TEST_F(KeyServiceTest, GenerateAndPseudonymisationStatusTexts) {
  struct Case {
    const char* path;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {kGenerate, 401, "KMS API: Unauthorized \u2014 body"},
      {kGenerate, 403, "KMS API: Forbidden \u2014 body"},
      {kGenerate, 404, "KMS API: No KMS key configured for this client"},
      {kGenerate, 500, "KMS API error 500 Internal Server Error: body"},
      {kPseudo, 401, "Pseudonymisation key API: Unauthorized \u2014 body"},
      {kPseudo, 403, "Pseudonymisation key API: Forbidden \u2014 body"},
      {kPseudo, 404, "Pseudonymisation key API: No pseudonymisation key configured for this client"},
      {kPseudo, 502, "Pseudonymisation key API error 502 Bad Gateway: body"},
  };
  for (const auto& c : cases) {
    backend->script(c.path, {c.status, "body"});
    // Wrapping the path in std::string makes == compare characters instead of pointers. error() is
    // read unchecked because each row scripts a failure status; a row with a success status would
    // need a check first.
    std::string got = std::string(c.path) == kGenerate ? net::kms_generate_data_key(creds(), http()).error()
                                                       : net::kms_pseudonymisation_key(creds(), http()).error();
    EXPECT_EQ(got, c.message) << c.path << " " << c.status;
  }
}

TEST_F(KeyServiceTest, SuccessfulRequestsCarryHeadersInOrderAndReturnKeys) {
  auto g = net::kms_generate_data_key(creds("acme"), http());
  ASSERT_TRUE(g) << g.error();
  auto made = backend->generated();
  // The size is asserted before made[0] is read, as indexing an empty list would be undefined.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(key_of(g->data_key), made[0].key);
  EXPECT_EQ(b64(g->wrapped_key), made[0].wrapped);
  EXPECT_EQ(g->key_id, "stand-in-key-1");

  // The wrapped key from the generate call goes back through decrypt and must give the same plain
  // key, which ties the two requests together.
  auto d = net::kms_decrypt_data_key(made[0].wrapped, creds(), http());
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(key_of(*d), made[0].key);
  auto sent = backend->requests_to(kDecrypt).back();
  // The raw string ends at its )" mark, so the pieces join as {"encryptedKey":" then the wrapped
  // text then "}. The comparison is exact: added spaces or fields in the body would fail it.
  EXPECT_EQ(sent.body, R"({"encryptedKey":")" + made[0].wrapped + "\"}");
  EXPECT_EQ(sent.header("Authorization"), "Bearer token-abc");
  // creds() without an argument carries no client, so the lookup gives an empty text here, while
  // the generate request made with "acme" shows that value below.
  EXPECT_EQ(sent.header("client-id"), "");

  auto gen_req = backend->requests_to(kGenerate).back();
  EXPECT_EQ(gen_req.header("Content-Type"), "application/json");
  EXPECT_EQ(gen_req.header("client-id"), "acme");

  auto p = net::kms_pseudonymisation_key(creds(), http());
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(key_of(*p), backend->pseudonymisation_key());
}

TEST_F(KeyServiceTest, KeyTextsAreDecodedStrictly) {
  KeyBytes k32(32, 7), k16(16, 7);
  // "\\n" puts a backslash and an n into the JSON, which its parser turns into a line break after
  // the base64 text. The pseudonymisation key is accepted with that ending.
  backend->script(kPseudo, {200, R"({"key":")" + b64(k32) + "\\n\"}"});
  auto p = net::kms_pseudonymisation_key(creds(), http());
  ASSERT_TRUE(p) << p.error();
  // Sixteen bytes are valid base64 but the wrong length, so the refusal comes from the length
  // check after decoding and states the size found.
  backend->script(kPseudo, {200, R"({"key":")" + b64(k16) + "\"}"});
  EXPECT_EQ(net::kms_pseudonymisation_key(creds(), http()).error(),
            "Pseudonymisation key must be 32 bytes (256-bit), got 16");
  // The same trailing line break is refused for plaintextKey. The other fields are well formed
  // ("AA==" is a single zero byte), and the expected message names the field at fault.
  backend->script(kGenerate,
                  {200, R"({"plaintextKey":")" + b64(k32) + "\\n\",\"keyId\":\"k\",\"encryptedKey\":\"AA==\"}"});
  EXPECT_TRUE(net::kms_generate_data_key(creds(), http()).error().starts_with("Failed to decode plaintextKey: "));
}

TEST_F(KeyServiceTest, RefusedBeforeAnythingIsSent) {
  // Missing credentials are refused with the same wording a user would see; for decrypt the
  // refusal also carries the kind Auth.
  EXPECT_EQ(net::kms_generate_data_key(std::nullopt, http()).error(),
            "KMS credentials not set. Please authenticate first.");
  auto d = net::kms_decrypt_data_key("x", std::nullopt, http());
  EXPECT_EQ(d.error().kind, KmsErrorKind::Auth);
  // Only https (or plain http on loopback) carries a token.
  auto plain = net::kms_pseudonymisation_key(net::KmsCredentials{"t", "http://keys.example.com", {}}, http());
  EXPECT_EQ(
      plain.error(),
      "The key service address must start with https:// (plain http only to this machine): http://keys.example.com");
  // Plain http passes for a loopback address, which PlainHttpStandIn's test below depends on.
  EXPECT_TRUE(net::check_kms_endpoint("http://127.0.0.1:9").has_value());
  // A line break in a header value never reaches the wire.
  for (auto c : {net::KmsCredentials{"t\r\nX-Evil: 1", backend->base_url(), {}},
                 net::KmsCredentials{"t", backend->base_url(), std::string("a\nb")},
                 net::KmsCredentials{std::string("t\0u", 3), backend->base_url(), {}}}) {
    // The three credentials hold a CR LF in the token, a line feed in the client id and a zero
    // byte in the token. The last needs its explicit length of 3, because building from "t\0u"
    // alone would stop at the zero and leave a valid "t". The kind is Unreachable even though no
    // connection is at fault.
    auto r = net::kms_decrypt_data_key("x", c, http());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, KmsErrorKind::Unreachable);
  }
  EXPECT_TRUE(backend->requests().empty());
}

// A real reply cut short (a length its body never reaches) comes from a service that was reached.
TEST_F(KeyServiceTest, AReplyCutShortIsNotAnUnreachableService) {
  // The head promises 100 bytes but the handler writes 7, the length of {"key":, and then returns.
  // The client has a status and part of a body, yet not a whole reply.
  PlainHttpStandIn cut([](const StandInRequest&, ReplyWriter& w) {
    w.head(200, {{"Content-Type", "application/json"}}, 100);
    w.write("{\"key\":");
  });
  auto r = net::kms_pseudonymisation_key(net::KmsCredentials{"t", cut.url(""), {}}, http());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The Kestrow server (127.0.0.1) was reached, but its reply was cut off"))
      << r.error();
}

TEST_F(KeyServiceTest, TransportFailuresAreUnreachable) {
  // A server whose certificate chains to no trusted authority.
  network.settings().replace({std::nullopt, std::nullopt, backend->other_ca_file()}, std::nullopt);
  auto r = net::kms_decrypt_data_key("x", creds(), http());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, KmsErrorKind::Unreachable);
  EXPECT_TRUE(r.error().message.starts_with("Couldn't connect to the Kestrow server (127.0.0.1). "))
      << r.error().message;
  // Transport failures are logged under a different name from the "kms_api_error" that status
  // failures leave.
  EXPECT_NE(log_text().find("kms_unreachable"), std::string::npos);
}

// A service that was reached but whose reply did not come whole is not told as one that could not
// be reached: each key request, for each way its transport can fail.
TEST(KmsTexts, AReplyThatDidNotComeWholeIsToldAsWhatHappened) {
  // It fails each send with the same stored error, so the texts can be checked without a network
  // or a server. The error is copied out, which keeps the client usable for more than one send.
  class Failing final : public net::HttpClient {
   public:
    explicit Failing(net::HttpError e) : e_(std::move(e)) {}
    std::expected<net::HttpResponse, net::HttpError> send(const net::HttpRequest&) override {
      return std::unexpected(e_);
    }

   private:
    net::HttpError e_;
  };
  using Kind = net::HttpError::Kind;
  struct Case {
    std::string what;
    net::HttpError error;
    std::string starts;
  };
  const std::string unreachable = "Couldn't connect to the Kestrow server (keys.example.com). Check your internet";
  const std::string reached = "The Kestrow server (keys.example.com) was reached, but its reply ";
  // The two timeouts share a kind and differ in their text and in the last value: false expects
  // the "Couldn't connect" text, true the "was reached" one. One row spells out its message to the
  // end; the others pin just the opening, enough to tell the outcomes apart.
  const Case cases[] = {
      {"no connection", {Kind::Connect, "Could not connect to server", 0, false}, unreachable},
      {"the connect timed out",
       {Kind::Timeout, "Connection timed out after 30001 milliseconds", 0, false},
       unreachable},
      {"the reply timed out",
       {Kind::Timeout, "Operation timed out after 30000 milliseconds with 0 bytes received", 0, true},
       reached + "did not come within 30 seconds. Try again in a moment; if it keeps happening, a proxy or firewall "
                 "between you and keys.example.com may be holding up or cutting its replies: open Settings \u2192 "
                 "Network & proxy and click \"Test connection\", or ask your IT team. Technical details: Operation "
                 "timed out after 30000 milliseconds with 0 bytes received"},
      {"the reply was cut",
       {Kind::Send, "transfer closed with 90 bytes remaining to read", 0, true},
       reached + "was cut off before it was complete. "},
      {"the connection broke before any reply",
       {Kind::Send, "Empty reply from server", 0, true},
       reached + "was cut off before it was complete. "},
  };
  const net::KmsCredentials c{"t", "https://keys.example.com", {}};
  for (const auto& k : cases) {
    // The factory captures the row by reference, which holds because it is used up within the same
    // turn of the loop. Each call gets a new client with its own copy of the error.
    const net::HttpClientFactory http = [&]() -> std::expected<net::HttpClientPtr, std::string> {
      return std::make_unique<Failing>(k.error);
    };
    // Decrypt keeps its text in a message field beside the kind, while the other two errors are
    // the text itself, hence the different access.
    const std::string texts[] = {net::kms_generate_data_key(c, http).error(),
                                 net::kms_decrypt_data_key("x", c, http).error().message,
                                 net::kms_pseudonymisation_key(c, http).error()};
    for (const auto& text : texts) EXPECT_TRUE(text.starts_with(k.starts)) << k.what << ": " << text;
  }
}

TEST(KmsTexts, UnreachableMessageNamesTheHost) {
  // The host is cut out of the full address: "user@", port 8443 and "/base" are dropped and the
  // letters lowered, giving keys.example.com in both places where the message names it.
  EXPECT_EQ(
      net::kms_unreachable_message("https://user@Keys.Example.com:8443/base", "boom"),
      "Couldn't connect to the Kestrow server (keys.example.com). Check your internet connection, then open "
      "Settings \u2192 Network & proxy and click \"Test connection\" to check your proxy settings. If your "
      "organisation filters web traffic, ask your IT team to allow HTTPS to keys.example.com. Technical details: boom");
  // An address without a scheme still yields its host, so the message can be built even from an
  // endpoint that the address rule refuses.
  auto m = net::kms_unreachable_message("keys.example.com", "x");
  EXPECT_NE(m.find("server (keys.example.com)"), std::string::npos);
  EXPECT_NE(m.find("HTTPS to keys.example.com."), std::string::npos);
}

// Builds a three-part token whose outer parts are fillers, as the tests need just the payload. For
// "[1]" the result is hdr.WzFd.sig.
std::string token_with(const std::string& payload_json, bool padded = false) {
  std::string p = base64::encode(payload_json);
  // Tokens use the URL form of base64, where '-' and '_' stand in place of '+' and '/'.
  for (char& c : p) c = c == '+' ? '-' : c == '/' ? '_' : c;
  if (!padded)
    while (!p.empty() && p.back() == '=') p.pop_back();
  return "hdr." + p + ".sig";
}

TEST(KmsTexts, ClientIdFromTokenGroups) {
  struct Case {
    std::string token;
    std::optional<std::string> id;
  };
  // "Admins" lacks the ending and is passed over; "Acme-Users" loses "-Users" and is lowered to
  // "acme". Without the hyphen the case is kept, so "NorthUsers" gives "North". "users" alone
  // leaves no name and gives nothing. A number in the list voids the whole list, even with
  // "acme-users" after it, and a groups value that is a plain string is not accepted. Malformed
  // tokens give no id instead of an error.
  const Case cases[] = {
      {token_with(R"({"cognito:groups":["Admins","Acme-Users"]})"), "acme"},
      {token_with(R"({"cognito:groups":["NorthUsers"]})"), "North"},
      {token_with(R"({"cognito:groups":["northusers"]})"), "north"},
      {token_with(R"({"cognito:groups":["users"]})"), std::nullopt},
      {token_with(R"({"cognito:groups":[7,"acme-users"]})"), std::nullopt},
      {token_with(R"({"cognito:groups":["acme-users"],"x":"ab"})", true), "acme"},
      {token_with(R"({"cognito:groups":"acme-users"})"), std::nullopt},
      {token_with("[1]"), std::nullopt},
      {"onepart", std::nullopt},
      {"a.!!!.c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(net::client_id_from_id_token(c.token), c.id) << c.token;
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// A client that answers from a script and remembers what it was asked, so the key requests can be
// checked without a server.
struct ScriptedHttp {
  // The clients made by factory() write here through a reference to this object, so it must
  // outlive them and stay at the same address.
  std::vector<net::HttpRequest> seen;
  std::expected<net::HttpResponse, net::HttpError> answer = net::HttpResponse{};
  // When set, the factory itself fails and no client exists, which is a different path from a
  // client whose send fails.
  std::optional<std::string> build_failure;

  net::HttpClientFactory factory() {
    return [this]() -> std::expected<net::HttpClientPtr, std::string> {
      if (build_failure) return std::unexpected(*build_failure);
      struct Client : net::HttpClient {
        ScriptedHttp& owner;
        explicit Client(ScriptedHttp& o) : owner(o) {}
        std::expected<net::HttpResponse, net::HttpError> send(const net::HttpRequest& r) override {
          // The request is recorded before the answer is returned, so a send that ends in an error
          // still counts as sent.
          owner.seen.push_back(r);
          return owner.answer;
        }
      };
      return std::make_unique<Client>(*this);
    };
  }
};

TEST(KmsClientSeam, AnAddressTheRuleRefusesGetsNoRequest) {
  const std::string plain = "The key service address must start with https:// (plain http only to this machine): ";
  const std::pair<const char*, std::string> cases[] = {
      {"keys.example.test", plain + "keys.example.test"},
      {"keys.example.test/base", plain + "keys.example.test/base"},
      {"127.0.0.1:8443", plain + "127.0.0.1:8443"},
      {"http://keys.example.test", plain + "http://keys.example.test"},
      {"http://192.168.1.10:8080", plain + "http://192.168.1.10:8080"},
      {"https://keys.example.test@evil.example.test",
       "The key service address is not a valid address: https://evil.example.test (it carries a user name)"},
  };
  for (const auto& [endpoint, want] : cases) {
    // A new client per row keeps the check on seen tied to this endpoint alone.
    ScriptedHttp http;
    const net::KmsCredentials creds{"tok", endpoint, "acme"};
    EXPECT_EQ(net::kms_generate_data_key(creds, http.factory()).error(), want);
    EXPECT_EQ(net::kms_decrypt_data_key("d3JhcHBlZA==", creds, http.factory()).error().message, want);
    EXPECT_EQ(net::kms_pseudonymisation_key(creds, http.factory()).error(), want);
    EXPECT_TRUE(http.seen.empty()) << endpoint;
  }
}

TEST(KmsClientSeam, AReplyLongerThanAKeyReplyCanBeIsNotRead) {
  ScriptedHttp http;
  const net::KmsCredentials creds{"tok", "https://keys.example.test", {}};
  // The last value is the status that came with the oversized reply. With 200 the failure is told
  // as an unreadable response, carrying the client's text.
  http.answer = std::unexpected(net::HttpError{net::HttpError::Kind::TooLarge,
                                               "the reply is larger than 1 MiB, the most this request accepts", 200});
  EXPECT_EQ(
      net::kms_generate_data_key(creds, http.factory()).error(),
      "Failed to parse KMS generate-data-key response: the reply is larger than 1 MiB, the most this request accepts");
  // With 503 the status decides instead: the message is the usual one with an empty body, and the
  // kind stays Transient, so size does not hide a passing server failure.
  http.answer = std::unexpected(net::HttpError{net::HttpError::Kind::TooLarge,
                                               "the reply is larger than 1 MiB, the most this request accepts", 503});
  auto d = net::kms_decrypt_data_key("d3JhcHBlZA==", creds, http.factory());
  EXPECT_EQ(d.error().message, "KMS API decrypt error 503 Service Unavailable: ");
  EXPECT_EQ(d.error().kind, net::KmsErrorKind::Transient);
  // The limit is set by the request itself: 1u << 20 is 1,048,576 bytes, the 1 MiB named in the
  // error texts. Both the generate and the decrypt request are checked.
  for (const auto& r : http.seen) EXPECT_EQ(r.reply_limit.bytes, 1u << 20);
}

TEST(KmsClientSeam, RequestsGoThroughTheGivenClient) {
  ScriptedHttp http;
  const net::KmsCredentials creds{"tok", "https://keys.example.test/base", "acme"};

  // The byte 0xFF cannot occur in UTF-8. The message must hold the replacement character U+FFFD in
  // its place, the bytes EF BF BD expected below, so the text stays valid.
  http.answer = net::HttpResponse{503, {}, "busy \xFF"};
  auto r = net::kms_decrypt_data_key("d3JhcHBlZA==", creds, http.factory());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::KmsErrorKind::Transient);
  EXPECT_EQ(r.error().message, "KMS API decrypt error 503 Service Unavailable: busy \xEF\xBF\xBD");
  ASSERT_EQ(http.seen.size(), 1u);
  const auto& req = http.seen[0];
  EXPECT_EQ(req.method, "POST");
  // The endpoint's own "/base" is kept and the request path is added after it.
  EXPECT_EQ(req.url, "https://keys.example.test/base/api/kms/decrypt-data-key");
  EXPECT_EQ(req.body, R"({"encryptedKey":"d3JhcHBlZA=="})");
  std::string headers;
  // The token's value is replaced by "(set)", so this checks that the header is present without
  // comparing its content. Joining the headers in sequence makes their order part of the check.
  for (const auto& h : req.headers) headers += h.name + "=" + (h.name == "Authorization" ? "(set)" : h.value) + ";";
  EXPECT_EQ(headers, "Authorization=(set);client-id=acme;Content-Type=application/json;");

  // Unlike the 503 above, this is a failure with no reply, so the same call now gives Unreachable,
  // with the client's own text at the end of the message.
  http.answer = std::unexpected(net::HttpError{net::HttpError::Kind::Timeout, "timed out"});
  r = net::kms_decrypt_data_key("d3JhcHBlZA==", creds, http.factory());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::KmsErrorKind::Unreachable);
  EXPECT_TRUE(r.error().message.ends_with("Technical details: timed out")) << r.error().message;

  // A client that cannot be built is reported with the factory's text unchanged, without the
  // connection advice. The count of requests stays at the two decrypt calls.
  http.build_failure = "no TLS library";
  EXPECT_EQ(net::kms_generate_data_key(creds, http.factory()).error(), "no TLS library");
  EXPECT_EQ(http.seen.size(), 2u);  // nothing more was sent
}

}  // namespace
}  // namespace kv::test
