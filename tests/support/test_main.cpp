// The main of every test program. The test sources of one folder share one program, and ctest
// runs each named test of the folder as `PROGRAM --kv-test-sources=FILE,FILE...`: only the tests
// those files define run, in a process of their own. Without the switch every test runs.
// Main thread only.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kSourcesSwitch = "--kv-test-sources=";

std::string canonical(std::string_view path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  return ec ? std::string(path) : p.string();
}

// A test's source file as an absolute path. A compiler cache that rewrites paths (ccache's
// base_dir) leaves them relative to the build folder the compiler ran in: the folder above this
// program that holds CMakeCache.txt.
std::string test_file(std::string_view path) {
  namespace fs = std::filesystem;
  if (fs::path(path).is_absolute()) return canonical(path);
  static const fs::path build_root = [] {
    std::error_code ec;
    for (fs::path at = fs::read_symlink("/proc/self/exe", ec).parent_path(); !at.empty() && at != at.root_path();
         at = at.parent_path())
      if (fs::exists(at / "CMakeCache.txt", ec)) return at;
    return fs::current_path(ec);
  }();
  return canonical((build_root / path).string());
}

// The gtest filter that names the tests of `files`: "Suite.*" where every test of a suite is
// theirs, else the tests one by one. Empty when the files define no test.
std::string filter_for(const std::set<std::string>& files) {
  std::string filter;
  const auto add = [&filter](const std::string& pattern) { filter += (filter.empty() ? "" : ":") + pattern; };
  const auto* unit = ::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit->total_test_suite_count(); ++i) {
    const auto* suite = unit->GetTestSuite(i);
    std::string mine;
    int count = 0;
    for (int j = 0; j < suite->total_test_count(); ++j) {
      const auto* test = suite->GetTestInfo(j);
      if (!files.contains(test_file(test->file()))) continue;
      mine += (mine.empty() ? "" : ":") + std::string(suite->name()) + "." + test->name();
      ++count;
    }
    if (count == suite->total_test_count())
      add(std::string(suite->name()) + ".*");
    else if (count > 0)
      add(mine);
  }
  return filter;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::set<std::string> files;
  bool selected = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with(kSourcesSwitch)) continue;
    selected = true;
    for (std::string_view rest = arg.substr(kSourcesSwitch.size()); !rest.empty();) {
      const auto comma = rest.find(',');
      if (comma != 0) files.insert(canonical(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  if (selected) {
    // Two selections at once could be read as their union or their meet: refuse rather than guess.
    if (GTEST_FLAG_GET(filter) != "*") {
      std::fprintf(stderr, "--kv-test-sources cannot be combined with --gtest_filter or GTEST_FILTER\n");
      return 2;
    }
    const std::string filter = filter_for(files);
    if (filter.empty()) {
      std::fprintf(stderr, "no test of this program is defined in the files --kv-test-sources names\n");
      return 1;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
