// The backend stand-in as a program, for end-to-end tests that start it as a child process: serves
// the key service and the upload service on 127.0.0.1 over HTTPS with its own test CA, prints
// its base address on the first line of standard output, and serves until SIGTERM or SIGINT.
//
//   backend_stand_in --data-dir DIR [--port N] [--hold-part N]
//
// The CA certificate is written to DIR/backend-ca.pem and every completed upload's assembled object
// to DIR/uploads/<upload id>/object. --hold-part N keeps the first PUT of part N waiting after its
// body was stored until the file DIR/release appears, so a test can pause an upload mid-way.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "support/backend_stand_in.h"

namespace {

std::atomic<bool> stop{false};
void on_signal(int) { stop = true; }

int usage(const std::string& why) {
  std::cerr << "backend_stand_in: " << why << "\n"
            << "usage: backend_stand_in --data-dir DIR [--port N] [--hold-part N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kv::test::BackendOptions options;
  std::uint32_t hold_part = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage(a + " needs a value");
    std::string v = argv[++i];
    try {
      if (a == "--data-dir") options.data_dir = v;
      else if (a == "--port") options.port = std::stoi(v);
      else if (a == "--hold-part") hold_part = static_cast<std::uint32_t>(std::stoul(v));
      else return usage("unknown option " + a);
    } catch (const std::exception&) {
      return usage(a + " needs a number");
    }
  }
  if (options.data_dir.empty()) return usage("--data-dir is required");
  std::filesystem::create_directories(options.data_dir);

  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  kv::test::BackendStandIn backend(options);
  std::shared_ptr<kv::test::PutHold> hold;
  if (hold_part > 0) hold = backend.hold_put(hold_part);
  std::cout << backend.base_url() << std::endl;

  const auto release = options.data_dir / "release";
  while (!stop) {
    if (hold && hold->held() && std::filesystem::exists(release)) {
      hold->release();
      hold.reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}
