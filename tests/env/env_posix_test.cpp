// The real file system behind the seam: the program's own folders are made for the user alone,
// whatever the umask.
#include "env/env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "support/temp_dir.h"

namespace {

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(PrivateFolders, EveryFolderMadeIsForTheUserAlone) {
  kv::test::TempDir t;
  ::chmod(t.path().c_str(), 0755);
  const mode_t old = ::umask(0);
  auto& env = kv::env::Env::posix();
  auto made = env.create_private_directories(t / "data" / "com.kestrowvantel.tabulo" / "logs");
  ::umask(old);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(mode_of(t / "data"), 0700u);
  EXPECT_EQ(mode_of(t / "data" / "com.kestrowvantel.tabulo"), 0700u);
  EXPECT_EQ(mode_of(t / "data" / "com.kestrowvantel.tabulo" / "logs"), 0700u);
  EXPECT_EQ(mode_of(t.path()), 0755u);  // folders that were there stay as they were

  EXPECT_TRUE(env.create_private_directories(t / "data"));  // already there: fine
  std::filesystem::create_directories(t / "x");
  std::ofstream(t / "x" / "file") << "f";
  EXPECT_EQ(env.create_private_directories(t / "x" / "file" / "sub").error().code, ENOTDIR);
}

}  // namespace
