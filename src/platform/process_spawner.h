// Starting another program without waiting for it: the program name and its arguments go as an
// argument array straight to the new process, never through a shell. The real spawner reaps the
// child in the background; a fake records what would have been started. Any thread.
#pragma once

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

// The process-wide spawner backed by posix_spawnp.
ProcessSpawner& system_spawner();

}  // namespace kv::platform
