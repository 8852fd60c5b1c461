// Loopback stand-ins for what lives outside the machine, for tests: a throw-away certificate
// authority, an HTTPS server on 127.0.0.1 (any handler), and an HTTP CONNECT proxy that tunnels
// only to loopback addresses. Each object may be used from the test thread; servers run their own
// threads until destroyed.
#pragma once

#include "support/temp_dir.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::test {

struct Pem {
  std::string cert;  // PEM certificate
  std::string key;   // PEM private key
};

// A certificate authority made at test time (EC P-256).
class TestCa {
 public:
  explicit TestCa(const std::string& common_name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }
  // A server certificate for `names` (IP addresses or DNS names) signed by this authority.
  Pem issue(const std::vector<std::string>& names) const;
  // A server certificate for `names` signed by its own key.
  static Pem self_signed(const std::vector<std::string>& names);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string cert_pem_;
};

struct StandInRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;  // "" when absent (case-insensitive)
};

struct StandInResponse {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  // A body sent piece by piece instead of `body` (a large download, never held whole): `size`
  // bytes in all, which `write` hands to `sink` in order; `sink` answers false once the client has
  // gone, and `write` answers false when it could not give them all.
  struct Stream {
    std::uint64_t size = 0;
    std::function<bool(const std::function<bool(std::string_view)>& sink)> write;
  };
  std::optional<Stream> stream;
};

using StandInHandler = std::function<StandInResponse(const StandInRequest&)>;

// A request body handed over piece by piece as it arrives, so that large uploads are never held
// whole in memory.
struct BodyStream {
  // Calls `sink` with each piece in order until the body ends (true) or `sink` answers false.
  std::function<bool(const std::function<bool(std::string_view)>& sink)> read;
  // Closes the connection at once: the client sees it break, and no answer is sent.
  std::function<void()> cut;
};
// Serves a streamed request: `head` has no body; the body comes through `body`.
using StreamHandler = std::function<StandInResponse(const StandInRequest& head, BodyStream& body)>;

// An HTTPS server on 127.0.0.1 and an ephemeral port, answering every method and path through the
// handler (default: 200 "ok"). Records each request it served.
struct HttpsOptions {
  bool tls11_only = false;  // offer nothing newer than TLS 1.1
  int port = 0;             // 0: any free port
  // PUT requests whose path matches this regular expression go to `stream_put` (body not recorded).
  std::string stream_put_pattern;
  StreamHandler stream_put;
};

class HttpsStandIn {
 public:
  HttpsStandIn(const Pem& pem, StandInHandler handler = {}, HttpsOptions options = HttpsOptions{});
  ~HttpsStandIn();
  HttpsStandIn(const HttpsStandIn&) = delete;
  HttpsStandIn& operator=(const HttpsStandIn&) = delete;

  int port() const;
  std::string url(const std::string& path = "/") const;  // https://127.0.0.1:<port><path>
  std::vector<StandInRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A plain HTTP proxy that serves CONNECT tunnels to 127.0.0.1 / localhost only and records each
// CONNECT target ("host:port") and its Proxy-Authorization header.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const;
  std::string url() const;  // http://127.0.0.1:<port>
  std::vector<std::string> targets() const;
  std::vector<std::string> authorizations() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::test
