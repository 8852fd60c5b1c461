// A loopback stand-in for the telemetry endpoint: records every request and answers with the
// statuses it is told, then 200.
#pragma once

#include <httplib.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::telemetry::testing {

struct Captured {
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class CaptureServer {
 public:
  CaptureServer() {
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      Captured c{req.path, {}, req.body};
      for (const auto& [k, v] : req.headers) {
        std::string key = k;
        for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        c.headers[key] = v;
      }
      requests_.push_back(std::move(c));
      int status = 200;
      if (!statuses_.empty()) {
        status = statuses_.front();
        statuses_.pop_front();
      }
      res.status = status;
      res.set_content("{}", "application/json");
    });
    server_.set_keep_alive_max_count(1);  // one request per connection: stopping never waits on an idle one
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // so stop() takes
  }
  ~CaptureServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer_next(std::vector<int> statuses) {
    std::lock_guard lk(mu_);
    statuses_.assign(statuses.begin(), statuses.end());
  }
  std::vector<Captured> requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Captured> requests_;
  std::deque<int> statuses_;
};

}  // namespace kv::telemetry::testing
