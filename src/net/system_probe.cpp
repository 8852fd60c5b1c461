// The connection test's outside calls on this machine: the system resolver (with a time limit),
// non-blocking TCP connects, and the program's HTTP client with the unverified retry.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/os_error.h"
#include "net/http_client.h"
#include "net/network.h"
#include "net/system_probe.h"
#include "net/unverified_client.h"
#include "parallel/blocking.h"

namespace kv::net {

// Copies everything it needs out of the list, so the caller can free the resolver's answer right
// afterwards. A null list gives an empty result.
std::vector<NetProbe::Address> resolved_addresses(const addrinfo* list) {
  std::vector<NetProbe::Address> out;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    NetProbe::Address a;
    char ip[INET6_ADDRSTRLEN] = {0};
    if (ai->ai_family == AF_INET) {
      auto* s4 = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      inet_ntop(AF_INET, &s4->sin_addr, ip, sizeof ip);
      a.ip = ip;
      // The port is stored in network byte order and must be converted before it is printed.
      a.endpoint = a.ip + ":" + std::to_string(ntohs(s4->sin_port));
    } else {
      auto* s6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      inet_ntop(AF_INET6, &s6->sin6_addr, ip, sizeof ip);
      a.ip = ip;
      a.endpoint = "[" + a.ip + "]:" + std::to_string(ntohs(s6->sin6_port));
    }
    auto* p = reinterpret_cast<const unsigned char*>(ai->ai_addr);
    // Keeps the whole socket address, port included, so connect() can use it as it is without
    // another lookup.
    a.sockaddr.assign(p, p + ai->ai_addrlen);
    out.push_back(std::move(a));
  }
  return out;
}

namespace {

class SystemProbe final : public NetProbe {
 public:
  explicit SystemProbe(Network network) : network_(std::move(network)) {}

  Resolved resolve(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) override {
    // The resolver cannot be interrupted: it runs as a blocking job, which is left to finish in the
    // background when the limit passes.
    struct Shared {
      // Owned jointly by the waiting caller and the job. Whichever finishes last frees it, so a
      // job that outlives the time limit still has somewhere valid to write.
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      Resolved result;
    };
    auto shared = std::make_shared<Shared>();
    // Host and port are captured by value because the job may still be running after resolve() has
    // returned and its arguments are gone.
    auto started = parallel::start_blocking([shared, host, port] {
      Resolved r;
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* res = nullptr;
      int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
      if (rc != 0) {
        // EAI_SYSTEM means the real reason is in errno; the other codes have their own texts.
        r.error = std::string("DNS lookup failed: ") + (rc == EAI_SYSTEM ? os_error_message(errno) : gai_strerror(rc));
      } else {
        r.addresses = resolved_addresses(res);
        freeaddrinfo(res);
      }
      // The lock is taken only to publish the result. Holding it during getaddrinfo() would keep
      // wait_for() from getting it back, and so from returning at the limit.
      std::lock_guard lk(shared->mu);
      shared->result = std::move(r);
      shared->done = true;
      shared->cv.notify_all();
    });
    if (!started) return Resolved{{}, "DNS lookup failed: " + started.error()};
    std::unique_lock lk(shared->mu);
    // Testing `done` covers both a job that finished before the wait began and a spurious wake-up.
    if (!shared->cv.wait_for(lk, limit, [&] { return shared->done; })) return Resolved{{}, "DNS lookup timed out"};
    return shared->result;
  }

  // Tests only whether a TCP connection can be made: the socket is closed again on success and on
  // failure. `address.sockaddr` must hold a complete socket address, as resolved_addresses() fills
  // it in.
  std::expected<void, std::string> connect(const Address& address, std::chrono::milliseconds limit) override {
    auto* sa = reinterpret_cast<const sockaddr*>(address.sockaddr.data());
    int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error_message(errno));
    std::optional<std::string> err;
    if (::connect(fd, sa, static_cast<socklen_t>(address.sockaddr.size())) != 0) {
      // On a non-blocking socket EINPROGRESS means the attempt has started; any other error is
      // final.
      if (errno != EINPROGRESS) {
        err = os_error_message(errno);
      } else {
        pollfd p{fd, POLLOUT, 0};
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
          auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
          // Recomputing the time left after an interrupted poll() keeps the total wait within
          // `limit`.
          if (left.count() <= 0) {
            err = "timed out";
            break;
          }
          int r = poll(&p, 1, static_cast<int>(left.count()));
          if (r < 0 && errno == EINTR) continue;
          if (r == 0) {
            err = "timed out";
            break;
          }
          if (r < 0) {
            err = os_error_message(errno);
            break;
          }
          int so = 0;
          socklen_t len = sizeof so;
          // poll() returning says only that the attempt has ended. SO_ERROR tells how: 0 means
          // connected, anything else is the error to report.
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
          if (so != 0) err = os_error_message(so);
          break;
        }
      }
    }
    close(fd);
    if (err) return std::unexpected(std::move(*err));
    return {};
  }

  // Any HTTP status counts as success, since it proves that the service was reached over a
  // verified connection: a 503 gives `ok` with "HTTP 503". The second, unchecked request is made
  // only after the first one failed.
  HttpsOutcome https_get(const std::string& url) override {
    HttpsOutcome out;
    auto client = build_http_client(network_, kConnectionTestTimeout);
    if (!client) {
      out.detail = client.error();
      return out;
    }
    HttpRequest req("GET", url, kJsonReplyLimit);  // headers only: no body is read
    req.timeout = std::chrono::milliseconds(10'000);
    req.headers_only = true;
    auto res = (*client)->send(req);
    // Gives up the verifying client before the retry builds its own.
    client->reset();
    if (res) {
      out.ok = true;
      out.detail = "HTTP " + std::to_string(res->status);
      return out;
    }
    out.detail = res.error().message;
    // Retry without certificate checks: a bare GET, nothing read beyond the status line, the
    // connection dropped at once.
    if (auto plain = build_unverified_http_client(network_, kConnectionTestTimeout)) {
      HttpRequest bare("GET", url, kJsonReplyLimit);
      bare.timeout = std::chrono::milliseconds(10'000);
      bare.headers_only = true;
      // The same request failed with checks on and got a reply with them off, which is what marks
      // the certificate as untrusted. `ok` stays false and the first error stays at the front of
      // `detail`. If the retry fails too, only that first error is reported.
      if ((*plain)->send(bare)) {
        out.certificate_untrusted = true;
        out.detail += " (succeeds when certificate checks are disabled)";
      }
    }
    return out;
  }

 private:
  Network network_;
};

}  // namespace

std::unique_ptr<NetProbe> make_system_probe(const Network& network) { return std::make_unique<SystemProbe>(network); }

}  // namespace kv::net
