// Reading through the seam: reads by position and in order see the same bytes on the real and the
// in-memory file system, and the in-memory one fails the Nth open, read or stat as asked and shows
// its readers the changes made under them. (Which files are opened as data: sources/file_kind_test.)
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "env/env.h"
#include "support/mem_env.h"
#include "support/temp_dir.h"

namespace {

using kv::env::Env;
using kv::env::MemEnv;

// What a reader sees of "0123456789": from the start, from 4 on, and past the end.
void reads_like_a_file(Env& env, const std::filesystem::path& p) {
  auto f = kv::env::open_input(env, p);
  ASSERT_TRUE(f) << f.error().text;
  char buf[16] = {};
  auto n = (*f)->read(buf, 4);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "0123");
  n = (*f)->read_at(6, buf, 16);  // fewer only at the end, the read position left alone
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "6789");
  n = (*f)->read(buf, 16);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "456789");
  EXPECT_EQ(*(*f)->read(buf, 16), 0u);
  ASSERT_TRUE((*f)->seek(8));
  EXPECT_EQ(*(*f)->read(buf, 16), 2u);
  EXPECT_EQ(*(*f)->read_at(10, buf, 1), 0u);
  auto st = (*f)->stat();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->regular);
  EXPECT_EQ(st->size, 10u);
}

TEST(Reading, PositionsAndEndsOnBothFileSystems) {
  kv::test::TempDir t;
  std::ofstream(t / "digits") << "0123456789";
  reads_like_a_file(Env::posix(), t / "digits");
  MemEnv mem;
  mem.put("/d/digits", "0123456789");
  reads_like_a_file(mem, "/d/digits");
}

// The Nth open, read or stat from now fails with the given error, once; the others go on.
TEST(Reading, TheInMemoryFileSystemFailsTheNthOpenReadOrStat) {
  MemEnv mem;
  mem.put("/f", "abc");
  ASSERT_TRUE(mem.create_directories("/folder"));
  EXPECT_EQ(kv::env::open_input(mem, "/folder").error().text, "Is a directory (os error 21)");
  EXPECT_EQ(kv::env::open_input(mem, "/missing").error().code, ENOENT);
  mem.fail_nth(MemEnv::Op::Open, 2, EACCES);
  EXPECT_TRUE(mem.open_readable("/f"));
  EXPECT_EQ(mem.open_readable("/f").error().code, EACCES);
  EXPECT_TRUE(mem.read_file("/f"));

  auto f = mem.open_readable("/f");
  ASSERT_TRUE(f);
  char buf[4];
  mem.fail_nth(MemEnv::Op::Read, 2, EIO);
  EXPECT_TRUE((*f)->read(buf, 1));
  EXPECT_EQ((*f)->read_at(0, buf, 3).error().text(), "Input/output error (os error 5)");
  EXPECT_EQ(*(*f)->read(buf, 4), 2u);  // the failed read moved nothing
  mem.fail_nth(MemEnv::Op::Read, 1, EIO);
  EXPECT_EQ(mem.read_file("/f").error().code, EIO);

  mem.fail_nth(MemEnv::Op::Stat, 2, EIO);
  EXPECT_TRUE(mem.stat("/f"));
  EXPECT_EQ((*f)->stat().error().code, EIO);
  EXPECT_TRUE(mem.stat("/f"));
}

// A file open for reading sees the bytes as they change, and its modification time moves with
// every change, as a real file's does under its reader.
TEST(Reading, AnOpenInMemoryFileSeesItsChanges) {
  MemEnv mem;
  mem.put("/f", "abcdef");
  auto f = mem.open_readable("/f");
  ASSERT_TRUE(f);
  const auto before = *(*f)->stat();
  char buf[8];
  EXPECT_EQ(*(*f)->read(buf, 2), 2u);
  mem.put("/f", "ABCDEF");
  auto after = *(*f)->stat();
  EXPECT_EQ(after.size, before.size);
  EXPECT_NE(after.mtime_sec, before.mtime_sec);
  auto n = (*f)->read(buf, 8);
  EXPECT_EQ(std::string(buf, *n), "CDEF");
  ASSERT_TRUE(mem.truncate("/f", 3));
  EXPECT_EQ((*f)->stat()->size, 3u);
  EXPECT_NE((*f)->stat()->mtime_sec, after.mtime_sec);
  EXPECT_EQ(*(*f)->read(buf, 8), 0u);
}

}  // namespace
