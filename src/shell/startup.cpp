#include "shell/startup.h"

#include <string_view>

namespace kv::shell {

bool is_readiness_probe(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == kReadinessProbeArg) return true;
  return false;
}

void run_setup_hook(App&) {
  // Logging, diagnostics, network and placeholder settings are restored here as those
  // subsystems arrive.
}

}  // namespace kv::shell
