/*
 * Binds a port picked by the system on a 127.x.x.x address and starts an acceptor thread, which
 * gives each connection a thread running the caller's handler. Descriptors and threads collect
 * under one mutex, so the destructor can end blocked handlers by shutting their sockets down, then
 * join and close.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kv::test {

LoopbackListener::LoopbackListener(const std::string& address, std::function<void(int fd)> serve)
    : serve_(std::move(serve)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127)
    throw std::runtime_error("a stand-in listens on loopback addresses only: " + address);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on " + address);
  }
  // The bind asked for port 0, so the port actually assigned has to be read back.
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  listen_fd_ = fd;
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 100 ms limit lets the loop notice `stopping_` when no client connects.
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lk(mu_);
      fds_.push_back(c);
      connections_.emplace_back([this, c] {
        serve_(c);
        shutdown(c, SHUT_RDWR);
      });
    }
  });
}

LoopbackListener::~LoopbackListener() {
  stopping_ = true;
  acceptor_.join();
  std::vector<std::thread> ts;
  {
    std::lock_guard lk(mu_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    // Joining happens outside the lock, because a handler may still call `track`, which takes it.
    ts.swap(connections_);
  }
  for (auto& t : ts) t.join();
  for (int fd : fds_) close(fd);
  close(listen_fd_);
}

void LoopbackListener::track(int fd) {
  std::lock_guard lk(mu_);
  fds_.push_back(fd);
}

}  // namespace kv::test
