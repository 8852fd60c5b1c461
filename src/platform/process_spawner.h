// Starting another program without waiting for it: the program name and its arguments go as an
// argument array straight to the new process, never through a shell. The real spawner reaps the
// child in the background; a fake records what would have been started. Any thread.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace kv::platform {

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;
  // argv[0] is looked up on PATH. Fails with the system's text when the program cannot be started.
  virtual std::expected<void, std::string> spawn(const std::vector<std::string>& argv) = 0;
};

// The system's spawner, backed by posix_spawnp.
class SystemSpawner final : public ProcessSpawner {
 public:
  std::expected<void, std::string> spawn(const std::vector<std::string>& argv) override;
};

// How a program started by `run_to_exit` ended.
struct ExitStatus {
  enum class How { Exited, Signalled, TimedOut };
  How how = How::Exited;
  int code = 0;  // exit code, or the signal number
};

// Starts the program `argv[0]` (looked up on PATH when it holds no "/") with the argument array, its
// standard input, output and error on the null device, and waits until it ends, at most `limit`;
// a program still running then is killed. Fails with the system's text when it cannot be started.
// Blocks the calling thread; any thread.
std::expected<ExitStatus, std::string> run_to_exit(const std::vector<std::string>& argv,
                                                   std::chrono::milliseconds limit);

}  // namespace kv::platform
