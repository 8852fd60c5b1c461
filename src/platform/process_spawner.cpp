#include "platform/process_spawner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/os_error.h"


extern char** environ;

namespace kv::platform {

namespace {

class PosixSpawner final : public ProcessSpawner {
 public:
  std::expected<void, std::string> spawn(const std::vector<std::string>& argv) override {
    if (argv.empty()) return std::unexpected(os_error_text(EINVAL));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) return std::unexpected(os_error_text(rc));
    // Not waited for by the caller; reap it when it ends so it does not linger as a zombie.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }
};

}  // namespace

ProcessSpawner& system_spawner() {
  static PosixSpawner s;
  return s;
}

}  // namespace kv::platform
