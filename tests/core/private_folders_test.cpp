// The program's own folders are made for the user alone, whatever the umask.
#include "core/private_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  std::error_code ec;
  kv::core::create_private_folders(t / "data" / "com.kestrowvantel.tabulo" / "logs", ec);
  ::umask(old);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(mode_of(t / "data"), 0700u);
  EXPECT_EQ(mode_of(t / "data" / "com.kestrowvantel.tabulo"), 0700u);
  EXPECT_EQ(mode_of(t / "data" / "com.kestrowvantel.tabulo" / "logs"), 0700u);
  EXPECT_EQ(mode_of(t.path()), 0755u);  // folders that were there stay as they were

  kv::core::create_private_folders(t / "data", ec);  // already there: fine
  EXPECT_FALSE(ec);
  std::filesystem::create_directories(t / "x");
  std::ofstream(t / "x" / "file") << "f";
  kv::core::create_private_folders(t / "x" / "file" / "sub", ec);
  EXPECT_TRUE(ec);
}

}  // namespace
