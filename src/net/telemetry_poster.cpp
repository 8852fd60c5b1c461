/*
 * Adapts the program's HTTP client to the poster interface of the telemetry shipper. A factory
 * holds a network and a build function; each call builds a client with the given time-out and
 * wraps it in a poster, or passes on the build error. A post then yields the HTTP status, whatever
 * it is, or a client error translated into the shipper's own kinds.
 */
#include "net/telemetry_poster.h"

#include "net/http_client.h"
#include "net/network.h"

namespace kv::net {
namespace {

telemetry::PostErrorKind failure_of(HttpError::Kind k) {
  using F = telemetry::PostErrorKind;
  switch (k) {
    case HttpError::Kind::Timeout:
      return F::Timeout;
    case HttpError::Kind::Connect:
    case HttpError::Kind::Tls:
      return F::ConnectFailed;
    case HttpError::Kind::Send:
      return F::RequestRejected;
    case HttpError::Kind::Refused:
    case HttpError::Kind::TooLarge:
    case HttpError::Kind::Aborted:
    case HttpError::Kind::Other:
      break;
  }
  // Kinds that leave the switch by `break` end here, as would a value outside the enumeration.
  return F::TransportError;
}

class ClientPoster final : public telemetry::HttpPoster {
 public:
  explicit ClientPoster(HttpClientPtr client) : client_(std::move(client)) {}
  std::expected<int, telemetry::PostError> post(const std::string& url, const telemetry::Headers& headers,
                                                const std::string& body) override {
    HttpRequest req("POST", url, kJsonReplyLimit);
    req.body = body;
    // A redirect is not followed, so its 3xx status goes back to the shipper as the result.
    req.redirects = HttpRequest::Redirects::None;
    // Only the status counts; the body is read (within the limit, so the connection can be
    // used again) and dropped.
    req.reply_sink = [](std::string_view) { return true; };
    for (const auto& [k, v] : headers) req.headers.push_back({k, v});
    auto r = client_->send(req);
    // A reply whose body passes the limit has still delivered its status, so a 200 with an
    // oversized body returns 200. Status 0 means none was received, and the error is reported
    // instead.
    if (!r && r.error().kind == HttpError::Kind::TooLarge && r.error().status != 0)
      return static_cast<int>(r.error().status);
    if (!r) return std::unexpected(telemetry::PostError{failure_of(r.error().kind), r.error().message});
    return static_cast<int>(r->status);
  }

 private:
  HttpClientPtr client_;
};

using BuildClient = std::expected<HttpClientPtr, std::string> (*)(const Network&, std::chrono::milliseconds);

telemetry::PosterFactory posters(const Network& network, BuildClient build) {
  // Captures the network by value, so the factory does not depend on the caller's reference
  // staying alive.
  return [network,
          build](std::chrono::seconds timeout) -> std::expected<std::unique_ptr<telemetry::HttpPoster>, std::string> {
    auto c = build(network, std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    if (!c) return std::unexpected(c.error());
    return std::make_unique<ClientPoster>(std::move(*c));
  };
}

}  // namespace

telemetry::PosterFactory telemetry_posters(const Network& network) { return posters(network, build_http_client); }

telemetry::PosterFactory fallback_telemetry_posters(const Network& network) {
  return posters(network, build_fallback_http_client);
}

}  // namespace kv::net
