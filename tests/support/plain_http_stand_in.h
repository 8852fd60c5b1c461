// A plain HTTP server on a loopback address for tests of what a client does with hostile replies:
// each request (one per connection) goes to a handler that writes the raw reply itself, so a test
// can send a body without end, a length the body never reaches, any header or a redirect. The
// server records each request it read. Use from the test thread; connections run on their own
// threads until the reply is written or the client goes away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/tls_stand_in.h"

namespace kv::test {

// Where a handler writes its reply: false once the client has gone (stop writing then).
class ReplyWriter {
 public:
  virtual ~ReplyWriter() = default;
  virtual bool write(std::string_view bytes) = 0;
  // Writes a status line, the headers, "Connection: close" and, when `length` is set, its
  // Content-Length; then the blank line.
  bool head(int status, const std::vector<std::pair<std::string, std::string>>& headers = {},
            std::optional<std::uint64_t> length = std::nullopt);
  // Writes `bytes` again and again until the client goes away (at most 256 MiB, so a client that
  // never stops still ends the test).
  void endless(std::string_view bytes);
};

using RawHandler = std::function<void(const StandInRequest&, ReplyWriter&)>;

class PlainHttpStandIn {
 public:
  // `address`: any loopback address ("127.0.0.1", "127.0.0.2", ...).
  explicit PlainHttpStandIn(RawHandler handler, const std::string& address = "127.0.0.1");
  ~PlainHttpStandIn();
  PlainHttpStandIn(const PlainHttpStandIn&) = delete;
  PlainHttpStandIn& operator=(const PlainHttpStandIn&) = delete;

  int port() const;
  std::string url(const std::string& path = "/") const;  // http://<address>:<port><path>
  std::vector<StandInRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A reply handler that answers `status` with `body` (and `headers`).
RawHandler plain_reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});

}  // namespace kv::test
