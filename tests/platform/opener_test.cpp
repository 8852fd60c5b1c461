/*
 * Checks how a path becomes an argument array and how such an array is started. `open_argv` is
 * compared directly, `open_with_default_program` runs against the recording fake, and
 * SystemSpawner really starts `touch` in a temporary folder.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>

#include "platform/fake_services.h"
#include "support/patience.h"

using namespace kv;

TEST(Opener, ArgumentArrayHoldsOneAbsolutePath) {
  const std::string cwd = std::filesystem::current_path().string();
  using V = std::vector<std::string>;
  // A relative input gets the current folder in front, so the argument begins with a slash. Dots
  // are resolved as well: in "/srv/./data/../x" the single dot goes and ".." cancels "data",
  // leaving "/srv/x".
  const std::pair<std::string, V> cases[] = {
      {"/home/ann/My Data/config.json", {"xdg-open", "/home/ann/My Data/config.json"}},
      {"/tmp/a; rm -rf ~ $(reboot) `x` 'q' \"d\"", {"xdg-open", "/tmp/a; rm -rf ~ $(reboot) `x` 'q' \"d\""}},
      {"--help", {"xdg-open", cwd + "/--help"}},                  // never read as an option
      {"https:/example", {"xdg-open", cwd + "/https:/example"}},  // never read as an address
      {"/srv/./data/../x", {"xdg-open", "/srv/x"}},
  };
  for (const auto& [in, argv] : cases) EXPECT_EQ(platform::open_argv(in), argv) << in;
}

TEST(Opener, StartsThroughTheSpawnerAndReportsItsFailure) {
  test::FakeSpawner fake;
  ASSERT_TRUE(platform::open_with_default_program(fake, "/data"));
  EXPECT_EQ(fake.started, (std::vector<std::vector<std::string>>{{"xdg-open", "/data"}}));
  // The spawner's text comes back unchanged, with no prefix added at this level.
  fake.fail = "No such file or directory (os error 2)";
  EXPECT_EQ(platform::open_with_default_program(fake, "/data").error(), "No such file or directory (os error 2)");
}

TEST(ProcessSpawner, RunsTheProgramWithoutAShell) {
  // The real spawner hands each argument over unchanged: shell syntax stays literal text.
  char tmpl[] = "/tmp/kv-spawn-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string odd = dir + "/a b;$(echo pwned) `x` 'q' \"d\" *";
  platform::SystemSpawner spawner;
  ASSERT_TRUE(spawner.spawn({"touch", odd}));
  // A successful spawn does not mean that `touch` has finished, so the file is polled for.
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(odd); }));
  // One entry means the name was not split at its spaces into several files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  // A program that cannot be found is reported by `spawn` itself.
  EXPECT_EQ(spawner.spawn({"kv-no-such-program-here"}).error(), "No such file or directory (os error 2)");
  std::filesystem::remove_all(dir);
}
