// The one outbound request the shipper makes: a POST with headers and a body, answered with the
// response status or a classified failure. The program's HTTP client provides the real poster
// (wired in at start-up); tests may use fakes. One poster is used by one thread at a time.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::telemetry {

enum class PostErrorKind { Timeout, ConnectFailed, RequestRejected, TransportError };

struct PostError {
  PostErrorKind kind;
  std::string detail;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class HttpPoster {
 public:
  virtual ~HttpPoster() = default;
  // The response status (any status, the body is not read), or why no response came.
  virtual std::expected<int, PostError> post(const std::string& url, const Headers& headers,
                                             const std::string& body) = 0;
};

using PosterFactory =
    std::function<std::expected<std::unique_ptr<HttpPoster>, std::string>(std::chrono::seconds connect_timeout)>;

}  // namespace kv::telemetry
