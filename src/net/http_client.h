// The outbound HTTP client every service request of the program uses (key service, upload
// service, telemetry shipper, connection test). A built client carries the trust, proxy and
// connect time-out decisions made when it was built. Clients may be built on any thread; one
// client serves one request at a time (concurrent calls on the same client wait for each other).
//
// Clients are built from the program's `Network` (net/network.h): its settings, proxy discovery and
// trust stores. Tests point clients at loopback stand-ins (tests/support/tls_stand_in.h): serve
// HTTPS on 127.0.0.1 with a certificate from a `TestCa`, and name that CA's PEM file as the CA
// bundle of their own network (`network.settings().replace({proxy, noProxy, caBundlePath}, path)`).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::net {

class Network;

struct HttpHeader {
  std::string name;
  std::string value;
};

// The most bytes a reply body may hold. Every request states its own: the JSON replies of the
// services and the update feed take `kJsonReplyLimit`; a download streamed to a file takes what
// it can be (a limit and the free space). A reply past its limit fails the request as soon as
// its announced length or its bytes pass it (`HttpError::Kind::TooLarge`).
struct ReplyLimit {
  std::uint64_t bytes = 0;
};
inline constexpr ReplyLimit kJsonReplyLimit{1024 * 1024};

struct HttpRequest {
  HttpRequest(std::string method, std::string url, ReplyLimit reply_limit)
      : method(std::move(method)), url(std::move(url)), reply_limit(reply_limit) {}

  std::string method = "GET";
  // Must pass the service address rule (core/service_address.h): https, or plain http to this
  // machine. Anything else is refused before a connection is made (`HttpError::Kind::Refused`).
  std::string url;
  ReplyLimit reply_limit;
  std::vector<HttpHeader> headers;
  std::string body;  // sent as is when not empty (or always, for POST and PUT)
  // A body produced piece by piece, sent instead of `body` when set, so that large uploads are
  // neither copied nor held whole: `size` bytes in all; `read` copies up to `max` bytes from
  // position `offset` into `out` and answers the count, or nothing to abort the request. The
  // same position may be asked for again when the request has to be sent again.
  struct BodySource {
    std::uint64_t size = 0;
    std::function<std::optional<std::size_t>(std::uint64_t offset, char* out, std::size_t max)> read;
  };
  std::optional<BodySource> body_source;
  // Where the reply body goes when set: handed over piece by piece as it arrives (a download
  // streamed to a file), instead of being kept in `HttpResponse::body`. Answering false stops the
  // request (`HttpError::Kind::Aborted`). Only the final reply's body reaches it.
  std::function<bool(std::string_view piece)> reply_sink;
  // Told, once the final response's head has arrived, the body length it announced (none when it
  // announced none): what a download's progress counts towards.
  std::function<void(std::optional<std::uint64_t> announced)> reply_length;
  // Limit on the whole request (connecting, sending, receiving); none when absent.
  std::optional<std::chrono::milliseconds> timeout;
  // Gives up when fewer than `bytes_per_second` were moved, on average, over `window`: slow links
  // may take as long as they need, stalled ones do not hang. None when absent.
  struct LowSpeedLimit {
    long bytes_per_second = 0;
    std::chrono::seconds window{0};
  };
  std::optional<LowSpeedLimit> low_speed;
  // Stop as soon as the status line and headers of the final response arrived: no body is read
  // and the connection is closed rather than kept for reuse.
  bool headers_only = false;
  // Which redirects are followed (at most 10, each to an address that passes the address rule).
  // The request goes again with its method, headers and body only to the same scheme, host and
  // port; 301, 302 and 303 turn it into a GET without a body, as browsers do.
  enum class Redirects {
    None,        // a redirect is answered as the response it is
    SameOrigin,  // a redirect to another scheme, host or port fails the request (Kind::Refused)
    // Also to other hosts, for a GET that carries no body and no credentials (a download from
    // a mirror); a request with a body or an Authorization header is held to SameOrigin.
    AnyHost,
  };
  Redirects redirects = Redirects::SameOrigin;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final response, in arrival order
  std::string body;                 // empty when the request had a `reply_sink`

  // First header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    Timeout,   // the connect time-out or the request time-out ran out
    Connect,   // name resolution, TCP connection or proxy failed
    Tls,       // handshake or certificate verification failed
    Send,      // the connection broke while sending or receiving
    Refused,   // the address or a redirect broke the address rule; nothing was sent there
    TooLarge,  // the reply body was longer than the request's limit
    Aborted,   // the reply sink or the body source stopped the request
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;  // the client's display text
  long status = 0;      // the reply's status when its head arrived before the failure (TooLarge, Aborted)
  // The server was reached (the connection, its proxy tunnel and TLS handshake were made) before
  // the failure: a time-out or a broken connection then came while it was asked or answered.
  bool reached = false;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any HTTP status is a response; only transport failures are errors.
  virtual std::expected<HttpResponse, HttpError> send(const HttpRequest& request) = 0;
};

using HttpClientPtr = std::unique_ptr<HttpClient>;

// The client for the program's own services: the system trust store plus the configured CA
// bundle, TLS 1.2 or 1.3, the configured proxy (with its bypass list), else the system's automatic
// proxy configuration per request, else the environment and desktop proxy defaults.
// `connect_timeout` limits establishing each connection (name resolution, TCP, proxy tunnel, TLS).
std::expected<HttpClientPtr, std::string> build_http_client(const Network& network,
                                                            std::chrono::milliseconds connect_timeout);

// Second choice for the telemetry shipper: the same trust set-up, but only the environment and
// desktop proxy defaults (ignores the configured proxy and the automatic configuration).
std::expected<HttpClientPtr, std::string> build_fallback_http_client(const Network& network,
                                                                     std::chrono::milliseconds connect_timeout);

// Builds the client of one service request. Service clients take one so that tests can hand them
// a fake; the program's own is `service_http_clients`.
using HttpClientFactory = std::function<std::expected<HttpClientPtr, std::string>()>;

// Connect time-outs used by the callers.
inline constexpr std::chrono::milliseconds kServiceConnectTimeout{30'000};  // key, upload, telemetry
inline constexpr std::chrono::milliseconds kConnectionTestTimeout{10'000};

// `build_http_client` on `network` with the services' connect time-out; the factory keeps a copy of
// the network.
HttpClientFactory service_http_clients(const Network& network);

}  // namespace kv::net
