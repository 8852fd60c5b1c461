// The listening half of the loopback stand-ins that speak raw sockets: accepts connections on a
// loopback address and serves each on a thread of its own; when destroyed it shuts every
// connection down (and every other socket a handler asked it to) and waits for the threads.
// Create and destroy on the test thread; `serve` runs on the connection threads.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

class LoopbackListener {
 public:
  // `address`: any loopback address ("127.0.0.1", "127.0.0.2", ...); `serve` gets the accepted
  // socket, which the listener closes after it returned.
  LoopbackListener(const std::string& address, std::function<void(int fd)> serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  bool stopping() const { return stopping_; }
  // Another socket of a connection (a tunnel's far side, say), shut down and closed with the rest.
  void track(int fd);

 private:
  std::function<void(int)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::thread> connections_;
  std::vector<int> fds_;
  std::thread acceptor_;
};

}  // namespace kv::test
