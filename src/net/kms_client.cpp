// Key service requests over the program's HTTP client.
#include "net/kms_client.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/base64.h"
#include "core/json.h"
#include "core/service_address.h"
#include "core/text.h"
#include "core/utf8.h"
#include "net/http_client.h"
#include "records/key_service.h"
#include "telemetry/log.h"

namespace kv::net {
namespace {

// Bounds the whole request, connecting included, and is also the figure `lost_text` quotes to the
// user when a reply does not come in time, so the text and the real limit cannot drift apart.
constexpr std::chrono::milliseconds kKmsTimeout{30'000};
// Shared answer of the three key requests when the credentials are absent; it is returned before
// the address is checked or a client is built.
constexpr std::string_view kNoCredentials = "KMS credentials not set. Please authenticate first.";

struct Decoded {
  crypto::SecretBytes bytes;
};

// Moves decoded key material into a `SecretBytes` and overwrites the intermediate decode buffer,
// which would otherwise leave the plain key in freed memory. A decoding error is passed on without
// a prefix, so the callers add which field failed.
std::expected<crypto::SecretBytes, std::string> decode_secret(std::string_view text) {
  auto d = base64::decode(text);
  if (!d) return std::unexpected(d.error());
  crypto::SecretBytes out(std::span(reinterpret_cast<const std::uint8_t*>(d->data()), d->size()));
  OPENSSL_cleanse(d->data(), d->size());
  return out;
}

// Overwrites before clearing, because `clear` alone only resets the length and leaves the
// characters in the buffer. `OPENSSL_cleanse` is used since a plain memset on a dying buffer may
// be optimised away. The string is empty afterwards, so anything still needed from it must be
// taken first.
void wipe_string(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

bool has_forbidden_header_byte(std::string_view v) {
  // The explicit length 3 keeps the NUL in the searched set; built from the literal alone, the
  // view would end before it. A line break inside a value could otherwise start a header of its
  // own.
  return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The outcome of one POST: a response, or a transport failure already logged.
struct Sent {
  // Set when a status is known, even if the body was not readable; callers therefore look at
  // `build_failed`, then at this, then at the status, and only then at `body_failure`.
  std::optional<HttpResponse> response;
  // Stays empty when there is a response; an unreadable body is described in `body_failure`
  // instead.
  std::string failure;  // build failure or the transport description
  // Tells a client that could not be built from a request that failed: callers return the build
  // error as it stands, while a transport failure is worded by `lost_text`.
  bool build_failed = false;
  // The reply's head arrived but its body could not be read (longer than a key reply can be):
  // the client's description. The response then has its status and an empty body.
  std::optional<std::string> body_failure;
  // The transport failed after the service was reached: it timed out, or the reply was cut.
  bool reached = false, timed_out = false;
};

// The user's text for a request that got no response.
std::string lost_text(const KmsCredentials& c, const Sent& sent) {
  // A service that was reached must not be reported as unreachable, since the advice differs: here
  // the connection worked and only the reply was late or cut.
  if (sent.reached) return kms_reply_lost_message(c.endpoint, sent.failure, sent.timed_out, kKmsTimeout);
  return kms_unreachable_message(c.endpoint, sent.failure);
}

// Builds a client for this one request, sends it and sorts the result into `Sent`. Without `body`
// the POST goes out empty. `op` is only the name written to the log. A build failure returns
// before anything is logged; a transport failure is logged here, so callers do not log it again.
Sent post(const HttpClientFactory& http, const KmsCredentials& c, std::string_view path, std::string_view op,
          std::optional<std::string> body) {
  Sent out;
  auto client = http();
  if (!client) {
    out.build_failed = true;
    out.failure = client.error();
    return out;
  }
  HttpRequest req("POST", c.endpoint + std::string(path), kJsonReplyLimit);
  req.timeout = kKmsTimeout;
  // Must stay the first header pushed: the token copy is wiped below through `headers[0]`.
  req.headers.push_back({"Authorization", "Bearer " + c.id_token});
  // Together with the branch below, this gives the request exactly one JSON content type, with or
  // without a body.
  if (!body) req.headers.push_back({"Content-Type", "application/json"});
  if (c.client_id) req.headers.push_back({"client-id", *c.client_id});
  if (body) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = std::move(*body);
  }
  std::expected<HttpResponse, HttpError> res;
  // Checked before sending, so a token or client id with such a byte never gets into a request on
  // the wire. The error takes the same path as a transport failure below, with status 0 and
  // `reached` false.
  if (has_forbidden_header_byte(c.id_token) || (c.client_id && has_forbidden_header_byte(*c.client_id)))
    res = std::unexpected(HttpError{HttpError::Kind::Other,
                                    "invalid header value: the identity token or client id holds a line break or NUL"});
  else
    res = (*client)->send(req);
  // Runs after the send on success and failure alike, and before the returns below, so the bearer
  // text does not outlive its use in this request.
  wipe_string(req.headers[0].value);
  // An oversized reply still has a status, and the status is worth more than the transport error:
  // a 403 with a huge body is then reported as a refusal with an empty body, not as a lost
  // connection. With a 2xx status the callers turn `body_failure` into a parse error.
  if (!res && res.error().status != 0 && res.error().kind == HttpError::Kind::TooLarge) {
    out.response = HttpResponse{res.error().status, {}, {}};
    out.body_failure = res.error().message;
    return out;
  }
  if (!res) {
    out.failure = res.error().message;
    out.reached = res.error().reached;
    out.timed_out = res.error().kind == HttpError::Kind::Timeout;
    telemetry::log_event(telemetry::Level::Error, "kms_unreachable",
                         {{"op", std::string(op)}, {"endpoint", c.endpoint}, {"error", out.failure}});
    return out;
  }
  out.response = std::move(*res);
  return out;
}

std::string body_text(const HttpResponse& r) { return utf8::lossy(r.body); }

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

// Names used in the log. The switch has no default, so compilers can warn about a kind left out;
// the final return only serves a value outside the enumeration.
std::string_view kms_error_kind_name(KmsErrorKind k) {
  switch (k) {
    case KmsErrorKind::InvalidKey:
      return "InvalidKey";
    case KmsErrorKind::Auth:
      return "Auth";
    case KmsErrorKind::Transient:
      return "Transient";
    case KmsErrorKind::Unreachable:
      return "Unreachable";
    case KmsErrorKind::Protocol:
      return "Protocol";
  }
  return "Transient";
}

// Gives the number and its phrase, such as "404 Not Found" for 404. A code without an entry keeps
// its number: 299 becomes "299 <unknown status code>".
std::string http_status_text(long status) {
  // The count in the type must follow the entries: one too many fails to compile, while one too
  // few leaves a {0, ""} pair at the end that would match status 0. The order is free, as the
  // lookup scans the whole table.
  static constexpr std::array<std::pair<int, std::string_view>, 63> kReasons{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
      {103, "Early Hints"},
      {425, "Too Early"},
      {306, "Switch Proxy"},
  }};
  std::string s = std::to_string(status) + " ";
  // 306 is in the table but left out of the match, so it reads "306 <unknown status code>".
  for (const auto& [code, phrase] : kReasons)
    if (code == status && code != 306) return s + std::string(phrase);
  return s + "<unknown status code>";
}

namespace {

// Host of an absolute address, or none when the text is no such address.
std::optional<std::string> url_host(std::string_view url) {
  // The scheme is what stands before the first colon. An address with no colon, or with one at the
  // very start, has none.
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    char ch = url[i];
    bool ok = std::isalpha(static_cast<unsigned char>(ch)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.'));
    if (!ok) return std::nullopt;
  }
  const std::string scheme = text::ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  // A backslash ends the host part only for the schemes above. When no delimiter is found, `end`
  // is npos and the whole rest is taken.
  auto end = rest.find_first_of(special ? "/?#\\" : "/?#");
  std::string_view authority = rest.substr(0, end);
  // Cuts at the last '@', so a user name or password in the address does not reach the message,
  // even when the password itself holds an '@'.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  // A bracketed IPv6 address has colons of its own, so it is cut at the bracket and not at the
  // first colon: "[::1]:8443" gives "[::1]".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return text::ascii_lower(host);
}

}  // namespace

// Text for a service that was never reached. The host appears twice, once as what failed and once
// as what an IT team has to allow; an endpoint without a recognisable host is shown whole in both
// places.
std::string kms_unreachable_message(std::string_view endpoint, std::string_view failure) {
  std::string host = url_host(endpoint).value_or(std::string(endpoint));
  std::string m = "Couldn't connect to the Kestrow server (";
  m += host;
  m += "). Check your internet connection, then open Settings \u2192 Network & proxy and click \"Test connection\" to "
       "check your proxy settings. If your organisation filters web traffic, ask your IT team to allow HTTPS to ";
  m += host;
  m += ". Technical details: ";
  m += failure;
  return m;
}

// Text for a service that was reached but gave no complete reply. The limit is rounded up to whole
// seconds: 30000 ms gives (30000 + 999) / 1000 = 30, and 1500 ms gives 2, so a limit below one
// second does not read as 0.
std::string kms_reply_lost_message(std::string_view endpoint, std::string_view failure, bool timed_out,
                                   std::chrono::milliseconds timeout) {
  const std::string host = url_host(endpoint).value_or(std::string(endpoint));
  std::string m = "The Kestrow server (" + host + ") was reached, but ";
  m += timed_out ? "its reply did not come within " + std::to_string((timeout.count() + 999) / 1000) + " seconds"
                 : "its reply was cut off before it was complete";
  m += ". Try again in a moment; if it keeps happening, a proxy or firewall between you and " + host +
       " may be holding up or cutting its replies: open Settings \u2192 Network & proxy and click \"Test connection\", "
       "or ask your IT team. Technical details: ";
  m += failure;
  return m;
}

// Only the verdict matters here, the parsed address is dropped. The three key requests call this
// before `post`, so a bad address is answered with its own explanation and no client is built for
// it.
std::expected<void, std::string> check_kms_endpoint(std::string_view endpoint) {
  auto address = parse_service_address(endpoint, "The key service address");
  if (!address) return std::unexpected(std::move(address.error()));
  return {};
}

// Derives the client id from the group names in a token of dot-separated parts, reading the second
// part only. Anything that does not fit, from a missing dot to a payload that is no JSON object,
// gives none and no error.
std::optional<std::string> client_id_from_id_token(std::string_view token) {
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(dot + 1);
  // Without a second dot, `find` answers npos and the rest of the token counts as the payload.
  payload = payload.substr(0, payload.find('.'));
  std::string b64(payload);
  // Translates the URL-safe alphabet into the standard one that the decoder takes. The standard
  // characters must not slip through as if they were valid here, so they become '!', which is in
  // neither alphabet.
  for (char& ch : b64) {
    if (ch == '-')
      ch = '+';
    else if (ch == '_')
      ch = '/';
    else if (ch == '+' || ch == '/')
      ch = '!';  // not part of the URL-safe alphabet
  }
  // Tokens leave out the padding, which is restored from the length: 2 characters over a multiple
  // of four need "==", 3 need "=". One character over cannot come from whole bytes and is left as
  // it is.
  if (b64.size() % 4 == 2)
    b64 += "==";
  else if (b64.size() % 4 == 3)
    b64 += "=";
  auto bytes = base64::decode(b64);
  if (!bytes) return std::nullopt;
  auto doc = json::parse(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* groups = doc->find("cognito:groups");
  if (!groups || !groups->is_array()) return std::nullopt;
  // The first matching group in list order decides. A non-string entry met before a match gives up
  // on the whole list; one after it is not looked at.
  for (const auto& g : groups->as_array()) {
    if (!g.is_string()) return std::nullopt;
    const std::string& text = g.as_string();
    std::string lower = text::to_lower(text);
    // "Acme-Users" gives "acme": the suffix matches in any case and the id comes out in lower
    // case. It is cut from the lowered text because that is the string whose length was tested.
    if (lower.size() > 6 && lower.ends_with("-users")) return lower.substr(0, lower.size() - 6);
    // Without the hyphen the id keeps its case: "AcmeUsers" gives "Acme". A group called just
    // "users" has nothing left in front and does not match, nor does "ACMEUSERS".
    if (text.size() > 5 && (text.ends_with("users") || text.ends_with("Users"))) return text.substr(0, text.size() - 5);
  }
  return std::nullopt;
}

// Surrounding white space is dropped before decoding. The length is checked on the decoded bytes,
// so text that decodes well but gives 16 bytes is refused with that number in the message.
std::expected<crypto::SecretBytes, std::string> decode_pseudonymisation_key(std::string_view text) {
  auto key = decode_secret(text::trim(text));
  if (!key) return std::unexpected("Failed to decode pseudonymisation key: " + key.error());
  if (key->size() != 32)
    return std::unexpected("Pseudonymisation key must be 32 bytes (256-bit), got " + std::to_string(key->size()));
  return key;
}

// The message of a key request the service refused: 401 and 403 name the refusal, 404 (where the
// service uses it) says no key is configured, anything else gives the status and the body.
static std::string refusal_message(std::string_view api, std::string_view error_word, long status,
                                   const std::string& body, std::optional<std::string_view> not_configured) {
  std::string prefix(api);
  if (status == 401) return prefix + ": Unauthorized \u2014 " + body;
  if (status == 403) return prefix + ": Forbidden \u2014 " + body;
  // The decrypt request passes no such text, so its 404 falls through to the general form below.
  if (status == 404 && not_configured) return prefix + ": " + std::string(*not_configured);
  // For example "KMS API error 500 Internal Server Error: " followed by the body.
  return prefix + " " + std::string(error_word) + " " + http_status_text(status) + ": " + body;
}

// Asks the service for a new data key and returns it in two forms, plain and wrapped, with the
// key's id. The wrapped form is what `kms_decrypt_data_key` later sends to get the plain one back.
// The sequence is: check, post, status, body, decode.
std::expected<GeneratedDataKey, std::string> kms_generate_data_key(const std::optional<KmsCredentials>& credentials,
                                                                   const HttpClientFactory& http) {
  if (!credentials) return std::unexpected(std::string(kNoCredentials));
  const auto& c = *credentials;
  telemetry::debug_log(
      [&] { return "\U0001F511 Requesting data key from KMS proxy: " + c.endpoint + "/api/kms/generate-data-key"; });
  if (auto checked = check_kms_endpoint(c.endpoint); !checked) return std::unexpected(std::move(checked.error()));
  Sent sent = post(http, c, "/api/kms/generate-data-key", "generate-data-key", std::nullopt);
  if (sent.build_failed) return std::unexpected(sent.failure);
  if (!sent.response) return std::unexpected(lost_text(c, sent));
  auto& r = *sent.response;
  if (!success(r.status)) {
    std::string body = body_text(r);
    std::string msg = refusal_message("KMS API", "error", r.status, body, "No KMS key configured for this client");
    telemetry::log_event(
        telemetry::Level::Error, "kms_api_error",
        {{"op", "generate-data-key"}, {"status", std::to_string(r.status)}, {"endpoint", c.endpoint}, {"body", body}});
    return std::unexpected(msg);
  }
  // Looked at only after the status, so an oversized refusal is reported by its status and not as
  // a parse failure.
  if (sent.body_failure)
    return std::unexpected("Failed to parse KMS generate-data-key response: " + *sent.body_failure);
  auto parsed = records::read_generate_key_response(r.body);
  // The body holds the plain key as text. It is wiped before the parse result is tested, so the
  // error return below leaves no copy in it either; the decoded field is handled the same way.
  wipe_string(r.body);
  if (!parsed) return std::unexpected("Failed to parse KMS generate-data-key response: " + parsed.error());
  auto key = decode_secret(parsed->plaintext_key);
  wipe_string(parsed->plaintext_key);
  if (!key) return std::unexpected("Failed to decode plaintextKey: " + key.error());
  // The wrapped key is still encrypted, so it is decoded into ordinary bytes without wiping.
  auto wrapped = base64::decode(parsed->encrypted_key);
  if (!wrapped) return std::unexpected("Failed to decode encryptedKey: " + wrapped.error());
  telemetry::debug_log([&] { return "\u2705 Data key received from KMS proxy (key: " + parsed->key_id + ")"; });
  return GeneratedDataKey{std::move(*key), crypto::Bytes(wrapped->begin(), wrapped->end()), parsed->key_id};
}

// Sends a wrapped key back to be opened. Unlike the other two requests, it returns an error kind
// with the text, so the caller can tell a key that will not open from missing rights, a lost
// connection or an unusable reply.
std::expected<crypto::SecretBytes, KmsError> kms_decrypt_data_key(std::string_view wrapped_key_text,
                                                                  const std::optional<KmsCredentials>& credentials,
                                                                  const HttpClientFactory& http) {
  if (!credentials) return std::unexpected(KmsError{std::string(kNoCredentials), KmsErrorKind::Auth});
  const auto& c = *credentials;
  telemetry::debug_log([] { return std::string("\U0001F513 Requesting data key decryption from KMS proxy"); });
  // A refused address or a client that could not be built says nothing about the key, hence
  // `Transient` and not `InvalidKey`.
  if (auto checked = check_kms_endpoint(c.endpoint); !checked)
    return std::unexpected(KmsError{std::move(checked.error()), KmsErrorKind::Transient});
  json::Writer w;
  w.begin_object().key("encryptedKey").string(wrapped_key_text).end_object();
  Sent sent = post(http, c, "/api/kms/decrypt-data-key", "decrypt-data-key", w.take());
  if (sent.build_failed) return std::unexpected(KmsError{sent.failure, KmsErrorKind::Transient});
  if (!sent.response) return std::unexpected(KmsError{lost_text(c, sent), KmsErrorKind::Unreachable});
  auto& r = *sent.response;
  if (!success(r.status)) {
    std::string body = body_text(r);
    std::string msg = refusal_message("KMS API", "decrypt error", r.status, body, std::nullopt);
    KmsErrorKind kind = KmsErrorKind::Transient;
    bool named = false;
    // The exception names are searched for anywhere in the body and win over the status: a 500 or
    // 403 naming `IncorrectKeyException` is still `InvalidKey`. A 400 counts as that without a
    // name, 401 and 403 are `Auth`, and the rest, such as a plain 503, stay `Transient`.
    for (std::string_view n :
         {"InvalidCiphertextException", "IncorrectKeyException", "KMSInvalidStateException", "NotFoundException"})
      if (body.find(n) != std::string::npos) named = true;
    if (named || r.status == 400)
      kind = KmsErrorKind::InvalidKey;
    else if (r.status == 401 || r.status == 403)
      kind = KmsErrorKind::Auth;
    // Logs the chosen kind but not the body, which goes back to the caller inside the message.
    telemetry::log_event(telemetry::Level::Error, "kms_api_error",
                         {{"op", "decrypt-data-key"},
                          {"status", std::to_string(r.status)},
                          {"endpoint", c.endpoint},
                          {"kind", std::string(kms_error_kind_name(kind))}});
    return std::unexpected(KmsError{msg, kind});
  }
  if (sent.body_failure)
    return std::unexpected(
        KmsError{"Failed to parse KMS decrypt response: " + *sent.body_failure, KmsErrorKind::Protocol});
  // From here the service has answered with success, so a reply that cannot be read or decoded is
  // `Protocol`: the fault lies in the answer, not in the key or the rights.
  auto parsed = records::read_decrypt_key_response(r.body);
  wipe_string(r.body);
  if (!parsed)
    return std::unexpected(KmsError{"Failed to parse KMS decrypt response: " + parsed.error(), KmsErrorKind::Protocol});
  auto key = decode_secret(parsed->plaintext_key);
  wipe_string(parsed->plaintext_key);
  if (!key) return std::unexpected(KmsError{"Failed to decode decrypted key: " + key.error(), KmsErrorKind::Protocol});
  telemetry::debug_log([] { return std::string("\u2705 Data key decrypted via KMS proxy"); });
  return std::move(*key);
}

// Follows the same steps as the data key request, but the result is a single key that must be
// exactly 32 bytes.
std::expected<crypto::SecretBytes, std::string> kms_pseudonymisation_key(
    const std::optional<KmsCredentials>& credentials, const HttpClientFactory& http) {
  if (!credentials) return std::unexpected(std::string(kNoCredentials));
  const auto& c = *credentials;
  telemetry::debug_log(
      [&] { return "\U0001F511 Requesting pseudonymisation key: " + c.endpoint + "/api/kms/pseudonymisation-key"; });
  if (auto checked = check_kms_endpoint(c.endpoint); !checked) return std::unexpected(std::move(checked.error()));
  Sent sent = post(http, c, "/api/kms/pseudonymisation-key", "pseudonymisation-key", std::nullopt);
  if (sent.build_failed) return std::unexpected(sent.failure);
  if (!sent.response) return std::unexpected(lost_text(c, sent));
  auto& r = *sent.response;
  if (!success(r.status)) {
    std::string body = body_text(r);
    std::string msg = refusal_message("Pseudonymisation key API", "error", r.status, body,
                                      "No pseudonymisation key configured for this client");
    telemetry::log_event(
        telemetry::Level::Error, "kms_api_error",
        {{"op", "pseudonymisation-key"}, {"status", std::to_string(r.status)}, {"endpoint", c.endpoint}});
    return std::unexpected(msg);
  }
  if (sent.body_failure) return std::unexpected("Failed to parse pseudonymisation-key response: " + *sent.body_failure);
  auto parsed = records::read_pseudonymisation_key_response(r.body);
  wipe_string(r.body);
  if (!parsed) return std::unexpected("Failed to parse pseudonymisation-key response: " + parsed.error());
  // The text form is wiped right after decoding and before the result is tested, so a key of the
  // wrong length is cleared as well.
  auto key = decode_pseudonymisation_key(parsed->key);
  wipe_string(parsed->key);
  // Passed on without a prefix, as `decode_pseudonymisation_key` already names the key in its
  // messages.
  if (!key) return std::unexpected(key.error());
  telemetry::debug_log(
      [&] { return "\u2705 Pseudonymisation key received (" + std::to_string(key->size()) + " bytes)"; });
  return key;
}

}  // namespace kv::net
