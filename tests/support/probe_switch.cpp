// Linked into every test program: started with the readiness-probe switch, a test program ends at
// once with 0, as the program does. The update commands' executable check starts a copy of the
// running program with that switch, and under the test suites the running program is a test binary.
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const bool started_as_probe = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  for (bool first = true; std::getline(in, arg, '\0'); first = false)
    if (!first && arg == "--update-readiness-probe") std::_Exit(0);
  return false;
}();

}  // namespace
