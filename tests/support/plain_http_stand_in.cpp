// The plain HTTP stand-in: one thread accepts, one thread per connection reads one request and
// lets the handler write the reply.
#include "support/plain_http_stand_in.h"

#include "support/loopback_listener.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace kv::test {

// The whole head goes out in a single write, and that write's result is returned, so false means
// the body need not be tried. `length` is only announced and never compared with what follows: a
// handler may promise 100 bytes and send 10.
bool ReplyWriter::head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                       std::optional<std::uint64_t> length) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " Stand-in\r\n";
  for (const auto& [k, v] : headers) h += k + ": " + v + "\r\n";
  if (length) h += "Content-Length: " + std::to_string(*length) + "\r\n";
  h += "Connection: close\r\n\r\n";
  return write(h);
}

void ReplyWriter::endless(std::string_view bytes) {
  // The cap is tested before each write, so the total can pass it by less than one `bytes`.
  // `bytes` must not be empty, because `sent` grows by its size.
  constexpr std::uint64_t kCap = 256ull << 20;
  for (std::uint64_t sent = 0; sent < kCap && write(bytes); sent += bytes.size()) {
  }
}

namespace {

class SocketWriter final : public ReplyWriter {
 public:
  explicit SocketWriter(int fd) : fd_(fd) {}
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // One send may take only part of the bytes, so the loop drops what was taken and offers the
      // rest. MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would end the
      // test program.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
};

// Reads one request: head, then a body of its Content-Length. False when the client went away.
bool read_request(int fd, StandInRequest& r) {
  std::string data;
  char buf[16384];
  std::size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    // Bounds a head that never ends: past 1 MiB without a blank line the request is given up.
    if (data.size() > (1 << 20)) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  const std::string head = data.substr(0, end);
  // The last read may have run past the blank line, so these bytes already belong to the body and
  // count towards its length.
  std::string body = data.substr(end + 4);
  auto line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the method "GET" and the path
  // "/a".
  const auto sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
  r.method = first.substr(0, sp1);
  r.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t length = 0;
  for (std::size_t p = line_end == std::string::npos ? head.size() : line_end + 2; p < head.size();) {
    auto e = head.find("\r\n", p);
    // The last header has no line end of its own, since the head was cut just before the blank
    // line.
    if (e == std::string::npos) e = head.size();
    const std::string line = head.substr(p, e - p);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
      // Header names compare without regard to case. Without this header the length stays 0 and no
      // more body is awaited.
      if (strcasecmp(line.substr(0, colon).c_str(), "content-length") == 0)
        length = std::strtoull(value.c_str(), nullptr, 10);
    }
    p = e + 2;
  }
  while (body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    body.append(buf, static_cast<std::size_t>(n));
  }
  r.body = std::move(body);
  return true;
}

}  // namespace

struct PlainHttpStandIn::Impl {
  RawHandler handler;
  std::string address;
  mutable std::mutex mu;
  std::vector<StandInRequest> seen;
  std::unique_ptr<LoopbackListener> listener;  // last: stopped first

  void serve(int fd) {
    // A client silent for ten seconds makes recv fail, so its thread ends without a record or a
    // reply.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    StandInRequest r;
    if (!read_request(fd, r)) return;
    {
      // Recorded before the handler runs, so a client that has its reply finds its request in
      // requests(). The lock ends with this block, so a long reply does not hold up requests().
      std::lock_guard lk(mu);
      seen.push_back(r);
    }
    SocketWriter w(fd);
    handler(r, w);
  }
};

PlainHttpStandIn::PlainHttpStandIn(RawHandler handler, const std::string& address) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->address = address;
  // Comes after the handler and address are set, because a connection may call serve() as soon as
  // the listener exists.
  impl_->listener = std::make_unique<LoopbackListener>(address, [im = impl_.get()](int fd) { im->serve(fd); });
}

PlainHttpStandIn::~PlainHttpStandIn() = default;

int PlainHttpStandIn::port() const { return impl_->listener->port(); }

std::string PlainHttpStandIn::url(const std::string& path) const {
  return "http://" + impl_->address + ":" + std::to_string(port()) + path;
}

std::vector<StandInRequest> PlainHttpStandIn::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->seen;
}

RawHandler plain_reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  // Captures copies, since the handler runs on connection threads long after this call has
  // returned.
  return [=](const StandInRequest&, ReplyWriter& w) {
    if (w.head(status, headers, body.size())) w.write(body);
  };
}

}  // namespace kv::test
