/*
 * Relays TCP sessions from a loopback port to a local server and can stop in the middle of them
 * without telling the client, as a dead network would. One thread accepts clients and connects
 * each to the server; a further thread per pair copies bytes both ways in forward(). go_silent()
 * ends the copying and makes the client-side sockets vanish, while go_still() ends it but leaves
 * the sockets open. Clients that arrive while the relay is silent, or told to hold new ones, are
 * accepted and then left without an answer. `mu_` guards the lists of pairs and held clients, and
 * the flags tell the threads to leave.
 */
#include "support/silent_relay.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kv::test {

// One relayed session, which owns both descriptors. It lives on the heap so that its thread's
// reference stays valid while the list of pairs grows; `client` is -1 once the socket has
// vanished.
struct SilentRelay::Pair {
  int client = -1, server = -1;
  std::atomic<bool> still{false};
  std::thread thread;
};

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

void nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Takes a connected socket away without a word: whatever it was sent and not read is dropped,
// then it is closed in repair mode, which sends neither FIN nor reset.
void vanish(int fd) {
  char buf[65536];
  while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0)
    throw std::runtime_error(std::string("TCP repair mode refused: ") + std::strerror(errno));
  ::close(fd);
}

// Every socket of this process whose peer is 127.0.0.1:`port`, shut down both ways.
void shut_down_clients_of(int port) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    // Passes over "." and "..", and the descriptor that is reading this very folder.
    if (e->d_name[0] == '.' || fd == own) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // Files, pipes and unconnected sockets have no peer, so the call fails and they are left
    // alone.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
    // Shut down, not closed: the descriptor still belongs to the client code, which will close it
    // itself, and an early close would let its number be reused under that code.
    if (ntohs(peer.sin_port) == port && ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK) ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(d);
}

}  // namespace

std::optional<std::string> SilentRelay::unavailable() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  const bool may = fd >= 0 && ::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) == 0;
  // Taken before the close below, which may change errno.
  const std::string why = std::strerror(errno);
  if (fd >= 0) ::close(fd);
  if (may) return std::nullopt;
  return "a relay cannot go silent without TCP's repair mode, which needs CAP_NET_ADMIN (" + why + ")";
}

SilentRelay::SilentRelay(int server_port, std::size_t to_clients)
    : server_port_(server_port), to_clients_limit_(to_clients) {
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one.
  sockaddr_in a = loopback(0);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("the relay cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // Wakes every 50 ms so that `stopping_` is noticed even when no client comes.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Held from the check of the flags until the pair is listed. go_silent() therefore either
      // finds the new pair in the list or has set `silent_` before this check; no session slips
      // between.
      std::lock_guard lk(mu_);
      if (silent_ || hold_new_) {
        held_.push_back(client);
        continue;
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in to = loopback(server_port_);
      if (::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      // Only after the blocking connect is done. From here forward() must never hang in a read or
      // write, or it would miss the flags.
      nonblocking(client);
      nonblocking(server);
      auto pair = std::make_unique<Pair>();
      pair->client = client, pair->server = server;
      Pair& p2 = *pair;
      pair->thread = std::thread([this, &p2] { forward(p2); });
      pairs_.push_back(std::move(pair));
    }
  });
}

// Both ways until either side ends, the relay goes silent or it stops.
void SilentRelay::forward(Pair& p) {
  std::string to_server, to_client;
  std::size_t to_client_sent = 0;
  bool client_open = true, server_open = true;
  while (!stopping_ && !silent_ && !p.still && (client_open || server_open)) {
    pollfd fds[2] = {{p.client, 0, 0}, {p.server, 0, 0}};
    // Each side is read only when its previous bytes have been passed on, so a slow receiver slows
    // the sender instead of filling memory.
    if (client_open && to_server.empty()) fds[0].events |= POLLIN;
    if (!to_client.empty()) fds[0].events |= POLLOUT;
    // A limit of 0 means none. The count is checked before reading, so the last chunk may pass it:
    // with a limit of 1000 and chunks of 600, 1200 bytes go out and then the server is no longer
    // read.
    const bool spent = to_clients_limit_ != 0 && to_client_sent >= to_clients_limit_;
    if (server_open && to_client.empty() && !spent) fds[1].events |= POLLIN;
    if (!to_server.empty()) fds[1].events |= POLLOUT;
    if (::poll(fds, 2, 20) <= 0) continue;
    // The flags may have changed during the wait, and nothing more may be passed on after that.
    if (silent_ || stopping_ || p.still) break;
    auto pass = [&](int from, bool& open, std::string& out, int to) {
      char buf[65536];
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The end of one direction is handed on as a half-close, and the other direction keeps
        // running.
        open = false;
        ::shutdown(to, SHUT_WR);
      }
    };
    auto flush = [&](int to, std::string& out) {
      const ssize_t n = ::send(to, out.data(), out.size(), MSG_NOSIGNAL);
      if (n > 0) out.erase(0, static_cast<std::size_t>(n));
      if (n > 0 && to == p.client) to_client_sent += static_cast<std::size_t>(n);
      // A full socket buffer is no failure: the unsent rest stays in `out` for the next round.
      return n >= 0 || errno == EAGAIN || errno == EINTR;
    };
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) pass(p.client, client_open, to_server, p.server);
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) pass(p.server, server_open, to_client, p.client);
    if ((fds[0].revents & POLLOUT) && !flush(p.client, to_client)) break;
    if ((fds[1].revents & POLLOUT) && !flush(p.server, to_server)) break;
    if (!client_open && !server_open) break;
  }
}

void SilentRelay::go_silent() {
  std::vector<Pair*> pairs;
  {
    std::lock_guard lk(mu_);
    silent_ = true;
    for (auto& p : pairs_) pairs.push_back(p.get());
  }
  for (Pair* p : pairs) {
    // The thread must be gone before its socket is taken away. The exchange to -1 keeps a second
    // call or the destructor from touching the descriptor again. The server side stays open until
    // the destructor.
    if (p->thread.joinable()) p->thread.join();
    if (p->client >= 0) vanish(std::exchange(p->client, -1));
  }
}

void SilentRelay::go_still(bool hold_new) {
  std::vector<Pair*> pairs;
  {
    std::lock_guard lk(mu_);
    hold_new_ = hold_new;
    for (auto& p : pairs_) pairs.push_back(p.get());
  }
  for (Pair* p : pairs) {
    // Set per pair, unlike `silent_`, so that with `hold_new` false later clients are still
    // relayed. The thread sees it within one 20 ms poll.
    p->still = true;
    if (p->thread.joinable()) p->thread.join();
  }
}

std::size_t SilentRelay::taken() const {
  std::lock_guard lk(mu_);
  // Pairs stay listed after their session ends, so this counts finished sessions too, but not
  // clients dropped because the server could not be reached.
  return pairs_.size() + held_.size();
}

std::size_t SilentRelay::taken_silent() const {
  std::lock_guard lk(mu_);
  return held_.size();
}

SilentRelay::~SilentRelay() {
  stopping_ = true;
  // Joined first, so that no pair or held client can be added while the rest is taken down.
  acceptor_.join();
  // Clients in this process whose sockets vanished here would hear nothing from the relay, so
  // their own ends are shut down to wake any blocked read.
  shut_down_clients_of(port_);
  std::lock_guard lk(mu_);
  for (auto& p : pairs_) {
    if (p->thread.joinable()) p->thread.join();
    for (int fd : {p->client, p->server})
      if (fd >= 0) ::close(fd);
  }
  for (int fd : held_) ::close(fd);
  ::close(listen_fd_);
}

}  // namespace kv::test
