// A relay on 127.0.0.1 in front of a server on 127.0.0.1, for tests of what a session does when the
// network goes silent. Each connection it takes is forwarded to the server both ways until
// `go_silent`; from then on nothing passes: the server's side of each connection is kept open and
// no longer read, the client's side goes away without a word, as on a network that stopped
// carrying packets (no FIN, no reset: the client's system learns of it only when it sends
// something, a keepalive probe included, and is then refused; a client that only waits waits for
// ever), and a connection taken afterwards (a cancel request's) is kept open and never answered.
// A socket taken away without a word needs TCP's repair mode, which needs CAP_NET_ADMIN:
// `unavailable` says why a process cannot have it. When destroyed, it shuts down every socket of
// this process still connected to it (so a client that would wait for ever is let go) and closes
// its own. Create, silence and destroy on any one thread at a time.
// `go_still` is the other way a network goes quiet, and needs no privilege: a relay or proxy that
// stays alive but stops forwarding what it holds. Every connection taken so far is kept open both
// ways and no longer read or written (its own system still answers the client's keepalive probes),
// while connections taken afterwards are forwarded as before, or (`hold_new`) kept open and never
// answered.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

class SilentRelay {
 public:
  // `to_clients` (0: no limit): once a connection has forwarded that many bytes to its client, the
  // relay takes nothing more from its server until it is silenced, so that a long read is surely
  // cut short however fast it runs (a short answer, a count's, still passes whole).
  explicit SilentRelay(int server_port, std::size_t to_clients = 0);
  ~SilentRelay();
  SilentRelay(const SilentRelay&) = delete;
  SilentRelay& operator=(const SilentRelay&) = delete;

  // Why this process cannot take a socket away without a word; nothing when it can.
  static std::optional<std::string> unavailable();

  int port() const { return port_; }
  // Stops every forwarding at once and takes the clients' sides away (above).
  void go_silent();
  // Stops forwarding on every connection taken so far, keeping them open (above).
  void go_still(bool hold_new = false);
  bool silent() const { return silent_; }
  // Connections taken, and of those the ones taken after `go_silent`.
  std::size_t taken() const;
  std::size_t taken_silent() const;

 private:
  struct Pair;
  void forward(Pair& pair);

  int server_port_;
  std::size_t to_clients_limit_ = 0;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false}, silent_{false}, hold_new_{false};
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Pair>> pairs_;
  std::vector<int> held_;  // taken after going silent: never answered
  std::thread acceptor_;
};

}  // namespace kv::test
