// Stands in for a newer version of the program in the self-update tests (see update_fixture.h).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "update/installer.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--update-readiness-probe") return 0;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  kv::update::remove_update_leftovers(kv::env::Env::posix(), exe.parent_path());
  if (const char* report = std::getenv("KV_RESTART_REPORT"))
    std::ofstream(report) << "version=" << KV_FIXTURE_VERSION << "\nexe=" << exe.string() << "\nargs=" << argc << "\n";
  return 0;
}
