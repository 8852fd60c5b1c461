/*
 * Checks how files are appended, written, read and listed by comparing the bytes left behind and
 * the exact error texts. Tests that depend on a real file system, such as those with links,
 * permissions or pipes, work in a TempDir through env::Env::posix(). Tests that need one step to
 * fail use env::MemEnv, where fail_nth has to be armed before the call it should hit. Both kinds
 * go in through the same env parameter, so they exercise the same functions. The rule that runs
 * through the write tests is that a failed write leaves the old contents and no extra file.
 */
#include "files/plain_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "support/mem_env.h"
#include "support/temp_dir.h"

using namespace kv;
using kv::test::read_file;
using kv::test::TempDir;
using kv::test::write_file;

namespace {

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Counts the direct entries of a folder; the empty braces make the end iterator. Names that start
// with a dot count as well, so a hidden temporary file would show up.
std::size_t entries_in(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

}  // namespace

TEST(AppendTextFile, CreatesThenAppendsWithoutAddingAnything) {
  TempDir t;
  auto p = (t / "log.txt").string();
  ASSERT_TRUE(files::append_text_file(p, "héllo", env::Env::posix()));
  ASSERT_TRUE(files::append_text_file(p, "\r\nworld", env::Env::posix()));
  // An empty append succeeds and leaves the file as it was.
  ASSERT_TRUE(files::append_text_file(p, "", env::Env::posix()));
  EXPECT_EQ(read_file(p), "héllo\r\nworld");
  // Appending creates a missing file, but not a missing folder.
  auto r = files::append_text_file((t / "missing/log.txt").string(), "x", env::Env::posix());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open file for appending: No such file or directory (os error 2)");
}

TEST(WriteTextFile, CreatesReplacesAndEmpties) {
  TempDir t;
  auto p = (t / "a.txt").string();
  // The literal is split after the byte order mark because a \x escape takes every hex digit that
  // follows: joined up, the "f" of "first" would become part of \xBF.
  ASSERT_TRUE(files::write_text_file(p,
                                     "\xEF\xBB\xBF"
                                     "first version, longer\n",
                                     env::Env::posix()));
  EXPECT_EQ(read_file(p),
            "\xEF\xBB\xBF"
            "first version, longer\n");
  // The new text is shorter than the old, so a tail left over from the first version would show.
  ASSERT_TRUE(files::write_text_file(p, "second", env::Env::posix()));
  EXPECT_EQ(read_file(p), "second");
  ASSERT_TRUE(files::write_text_file(p, "", env::Env::posix()));
  EXPECT_EQ(read_file(p), "");
  EXPECT_EQ(entries_in(t.path()), 1u);                        // no temporary file left behind
  // With 251 letters and ".txt" the name has no room for even one more byte, so a temporary name
  // made by adding to it would be refused by the file system.
  const auto longest = t / (std::string(251, 'n') + ".txt");  // 255 bytes, the longest name allowed
  ASSERT_TRUE(files::write_text_file(longest.string(), "x", env::Env::posix()));
  EXPECT_EQ(read_file(longest), "x");
  auto r = files::write_text_file((t / "no/such/dir/a.txt").string(), "x", env::Env::posix());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write file: No such file or directory (os error 2)");
  r = files::write_text_file(t.path().string(), "x", env::Env::posix());
  ASSERT_FALSE(r);
  // Only the start of the message is compared; what follows "Is a directory" is left open.
  EXPECT_TRUE(starts_with(r.error(), "Failed to write file: Is a directory")) << r.error();
}

TEST(WriteTextFile, FailedWriteLeavesTheOldFileWhole) {
  env::MemEnv env;
  const std::string p = "/docs/report.txt";
  // The mode is set explicitly so that the last check can tell kept permissions from newly given
  // ones.
  env.put(p, "the old contents", 0640);
  // With no error number given, the failure is a full disk (error 28); a third argument, as with
  // EIO further down, picks another.
  env.fail_nth(env::MemEnv::Op::Write, 1);
  auto r = files::write_text_file(p, "new contents that never fully arrive", env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write file: No space left on device (os error 28)");
  EXPECT_EQ(env.contents(p), "the old contents");
  EXPECT_EQ(env.files(), std::vector<std::string>{p});  // no temporary file left behind
  // The armed failure is used up by the first call, so the same write now goes through.
  ASSERT_TRUE(files::write_text_file(p, "replaced", env));
  EXPECT_EQ(env.contents(p), "replaced");
  EXPECT_EQ(env.mode(p), 0640u);  // the replaced file keeps its permissions
}

TEST(AppendTextFile, GoesThroughTheEnv) {
  env::MemEnv env;
  env.put("/d/log.txt", "a");
  ASSERT_TRUE(files::append_text_file("/d/log.txt", "b", env));
  EXPECT_EQ(env.contents("/d/log.txt"), "ab");
  // Closing can be the first moment a system reports that data was not stored, so its result
  // counts as part of the write.
  env.fail_nth(env::MemEnv::Op::Close, 1, EIO);
  EXPECT_EQ(files::append_text_file("/d/log.txt", "c", env).error(),
            "Failed to write to file: Input/output error (os error 5)");
}

TEST(WriteTextFile, FollowsASymbolicLinkToItsTarget) {
  TempDir t;
  write_file(t / "real.json", "old");
  // The link's target is relative, so it has to be resolved from the link's own folder and not
  // from the working directory.
  std::filesystem::create_symlink("real.json", t / "link.json");
  ASSERT_TRUE(files::write_text_file((t / "link.json").string(), "new", env::Env::posix()));
  // Renaming a temporary file onto the link's path would put a plain file in the link's place and
  // leave real.json old.
  EXPECT_TRUE(std::filesystem::is_symlink(t / "link.json"));
  EXPECT_EQ(read_file(t / "real.json"), "new");
}

TEST(WriteTextFile, WritesInPlaceWhenOnlyTheFileIsWritable) {
  // Folder permissions bind only ordinary users: as root, run the check as "nobody" in a child.
  TempDir t;
  auto dir = t / "locked";
  std::filesystem::create_directory(dir);
  write_file(dir / "f.txt", "old");
  const uid_t nobody = 65534;
  // Root passes permission checks, so the files are handed to an ordinary user, who also needs to
  // be able to enter the temporary folder.
  if (::geteuid() == 0) {
    ::chmod(t.path().c_str(), 0755);
    ASSERT_EQ(::chown(dir.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown((dir / "f.txt").c_str(), nobody, nobody), 0);
  }
  ::chmod(dir.c_str(), 0555);
  // Returns a different number for each failed step, because the child process can report to the
  // parent only through its exit status.
  auto check = [&] {
    if (!files::write_text_file((dir / "f.txt").string(), "new", env::Env::posix())) return 1;
    if (read_file(dir / "f.txt") != "new") return 2;
    // A new file has nothing to be written in place of, so here the folder's refusal is final.
    auto r = files::write_text_file((dir / "g.txt").string(), "x", env::Env::posix());
    if (r || r.error() != "Failed to write file: Permission denied (os error 13)") return 3;
    return 0;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group has to change first: once the user id is given up, the process may no longer
    // change its group. Status 9 sets a failed switch apart from the results of the check.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(9);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit status means something only if the child ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WriteBinaryFile, DecodesOrTouchesNothing) {
  TempDir t;
  auto p = t / "img.bin";
  ASSERT_TRUE(files::write_binary_file(p.string(), "AP8QgA==", env::Env::posix()));
  EXPECT_EQ(read_file(p), std::string("\x00\xff\x10\x80", 4));
  // White space is not skipped: the line break is symbol 10, and four characters come before it.
  auto r = files::write_binary_file(p.string(), "AP8Q\ngA==", env::Env::posix());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid file data: Invalid symbol 10, offset 4.");
  // The same data without its two padding signs is six characters long and is refused for its
  // length.
  r = files::write_binary_file((t / "new.bin").string(), "AP8QgA", env::Env::posix());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid file data: Invalid input length: 6");
  // Still the bytes of the first call, so the refused call neither emptied nor changed the file.
  EXPECT_EQ(read_file(p), std::string("\x00\xff\x10\x80", 4));
  EXPECT_FALSE(std::filesystem::exists(t / "new.bin"));
}

TEST(ReadTextFile, SizeLimitIsInclusive) {
  TempDir t;
  auto at = t / "at.txt", over = t / "over.txt";
  // The limit is 16777216 bytes; a file of exactly that size is read, and one byte more is refused
  // with both numbers in the message.
  const std::string limit_bytes(files::kTextReadLimit, 'a');
  write_file(at, limit_bytes);
  write_file(over, limit_bytes + "b");
  auto ok = files::read_text_file(at.string(), files::kTextReadLimit, env::Env::posix());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), files::kTextReadLimit);
  auto big = files::read_text_file(over.string(), files::kTextReadLimit, env::Env::posix());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "File is too large to read as text (16777217 bytes; limit 16777216 bytes)");
}

TEST(ReadTextFile, RefusesAFileThatGrowsPastTheLimitWhileRead) {
  // A file whose size the system does not know in advance (reported as 0) is read only up to one
  // byte past the limit.
  auto r = files::read_text_file("/proc/self/smaps", 1000, env::Env::posix());
  ASSERT_FALSE(r);
  // 1001 is the number of bytes read when the reading stopped, not the size of the file.
  EXPECT_EQ(r.error(), "File is too large to read as text (1001 bytes; limit 1000 bytes)");
  // A device or a pipe is no file at all: refused before it is read (a pipe would block for ever).
  EXPECT_EQ(files::read_text_file("/dev/zero", files::kTextReadLimit, env::Env::posix()).error(),
            "Failed to read file: This is a character device, not a regular file");
  TempDir t;
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(files::read_text_file((t / "pipe").string(), files::kTextReadLimit, env::Env::posix()).error(),
            "Failed to read file: This is a named pipe (FIFO), not a regular file");
}

TEST(ReadTextFile, ReadsUtf8AsItIsAndReportsFailures) {
  TempDir t;
  write_file(t / "ok.txt", "\xEF\xBB\xBFline 1\r\nżółw ✓\n");
  // The byte order mark and the \r\n come back unchanged; reading checks the text but does not
  // tidy it.
  EXPECT_EQ(*files::read_text_file((t / "ok.txt").string(), files::kTextReadLimit, env::Env::posix()),
            "\xEF\xBB\xBFline 1\r\nżółw ✓\n");
  write_file(t / "empty.txt", "");
  EXPECT_EQ(*files::read_text_file((t / "empty.txt").string(), files::kTextReadLimit, env::Env::posix()), "");
  // Three ways to be invalid: a lead byte with nothing after it, an encoded surrogate (U+D800),
  // and a slash spelled in two bytes where one is enough.
  const std::pair<std::string, std::string> bad[] = {
      {"latin1 caf\xE9", "Failed to read file: stream did not contain valid UTF-8"},
      {"surrogate \xED\xA0\x80", "Failed to read file: stream did not contain valid UTF-8"},
      {"overlong \xC0\xAF", "Failed to read file: stream did not contain valid UTF-8"},
  };
  for (const auto& [bytes, msg] : bad) {
    write_file(t / "bad.txt", bytes);
    auto r = files::read_text_file((t / "bad.txt").string(), files::kTextReadLimit, env::Env::posix());
    ASSERT_FALSE(r) << bytes;
    EXPECT_EQ(r.error(), msg);
  }
  EXPECT_EQ(files::read_text_file((t / "nope.txt").string(), files::kTextReadLimit, env::Env::posix()).error(),
            "Failed to read file: No such file or directory (os error 2)");
  // A folder gets the system's own reason with its number, unlike the device and the pipe, which
  // are named in words.
  EXPECT_EQ(files::read_text_file(t.path().string(), files::kTextReadLimit, env::Env::posix()).error(),
            "Failed to read file: Is a directory (os error 21)");
}

// A file that fails to open, to be described or to be read (on the in-memory file system) is
// reported with the system's reason.
TEST(ReadTextFile, ASystemFailureIsReportedWithItsReason) {
  using Op = env::MemEnv::Op;
  // Stat appears twice because the read asks for the file's details more than once, and a failure
  // at either point has to be reported.
  const std::pair<Op, int> failing[] = {{Op::Open, 1}, {Op::Stat, 1}, {Op::Stat, 2}, {Op::Read, 1}};
  for (const auto& [op, nth] : failing) {
    // Puts the step and its count into one number for the failure output: the last digit is which
    // call was made to fail.
    SCOPED_TRACE(static_cast<int>(op) * 10 + nth);
    env::MemEnv env;
    env.put("/d/f.txt", "text");
    env.fail_nth(op, nth, EIO);
    auto r = files::read_text_file("/d/f.txt", files::kTextReadLimit, env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to read file: Input/output error (os error 5)");
  }
  // With nothing armed the same file reads well, so the errors above come from the armed failures
  // and not from the set-up.
  env::MemEnv env;
  env.put("/d/f.txt", "text");
  EXPECT_EQ(files::read_text_file("/d/f.txt", files::kTextReadLimit, env), "text");
}

TEST(ListDirectory, PlainFilesOnlyWithCaseInsensitiveSuffix) {
  TempDir t;
  write_file(t / "a.json", "{}");
  write_file(t / "B.JSON", "{}");
  write_file(t / "c.jsonl", "{}");
  // It has no dot, which tells a match on the end of the name from a match on a true extension.
  write_file(t / "reportjson", "x");
  write_file(t / "x.kwx-template.json", "12345");
  write_file(t / "ÉTÉ.Json", "");
  std::filesystem::create_directory(t / "folder.json");
  // Neither link is listed below, although one leads to a plain file and both names end in
  // ".json".
  std::filesystem::create_symlink("a.json", t / "link.json");
  std::filesystem::create_symlink("folder.json", t / "dirlink.json");

  // Sorts the names because a directory gives its entries in no fixed order.
  auto names = [&](std::optional<std::string> ext) {
    auto r = files::list_directory(t.path().string(), ext, env::Env::posix());
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> out;
    for (const auto& e : *r) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  // Sorting is by byte: capital B comes before the small letters, and É, whose first byte is 0xC3,
  // comes last.
  const V every{"B.JSON", "a.json", "c.jsonl", "reportjson", "x.kwx-template.json", "ÉTÉ.Json"};
  EXPECT_EQ(names(std::nullopt), every);
  // An empty suffix filters nothing, just like no suffix at all.
  EXPECT_EQ(names(""), every);
  EXPECT_EQ(names(".JSON"), (V{"B.JSON", "a.json", "x.kwx-template.json", "ÉTÉ.Json"}));
  // Without the dot "reportjson" matches too, while "c.jsonl" still does not, since its last
  // letter is l.
  EXPECT_EQ(names("json"), (V{"B.JSON", "a.json", "reportjson", "x.kwx-template.json", "ÉTÉ.Json"}));
  EXPECT_EQ(names(".kwx-template.json"), (V{"x.kwx-template.json"}));
  // Letter case is ignored beyond ASCII as well: é matches É.
  EXPECT_EQ(names("été.json"), (V{"ÉTÉ.Json"}));
  EXPECT_EQ(names(".csv"), V{});
}

TEST(ListDirectory, EntryFieldsAndFailures) {
  TempDir t;
  write_file(t / "new.txt", "12345");
  write_file(t / "old.txt", "");
  struct timeval before[2] = {{-86400, 0}, {-86400, 0}};  // 1969-12-31
  ASSERT_EQ(::utimes((t / "old.txt").c_str(), before), 0);
  // 1700000000 seconds and 123456789 nanoseconds make 1700000000123 milliseconds; the rest of the
  // nanoseconds is dropped.
  struct timespec when[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (t / "new.txt").c_str(), when, 0), 0);

  // The trailing slash checks that joining the folder and the name does not give a double slash in
  // the path.
  auto dir = t.path().string() + "/";
  auto r = files::list_directory(dir, ".txt", env::Env::posix());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  std::sort(r->begin(), r->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(rec::to_json((*r)[0]), R"({"name":"new.txt","path":")" + t.path().string() +
                                       R"(/new.txt","modified_ms":1700000000123,"size_bytes":5})");
  // A time before 1970 is given as no value instead of a negative number.
  EXPECT_EQ((*r)[1].modified_ms, std::nullopt);

  auto missing = files::list_directory((t / "gone").string(), std::nullopt, env::Env::posix());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to read directory: No such file or directory (os error 2)");
  write_file(t / "file", "");
  EXPECT_EQ(files::list_directory((t / "file").string(), std::nullopt, env::Env::posix()).error(),
            "Failed to read directory: Not a directory (os error 20)");
}

// Where the folder refuses the temporary file, the file is written in place; a step that fails
// part way (a full disk) leaves the old contents, never a partial file.
TEST(WriteTextFile, InPlaceFallbackNeverLeavesAPartialFile) {
  using Op = env::MemEnv::Op;
  const std::string p = "/locked/locked.txt";
  // Both old texts (16 and 3 bytes) are shorter than the 36 bytes of the new one, so putting them
  // back also means cutting the file to its earlier length.
  for (const char* old : {"the old contents", "old"}) {
    for (Op op : {Op::Write, Op::Sync}) {
      SCOPED_TRACE(std::string(old) + (op == Op::Write ? " write" : " sync"));
      env::MemEnv env;
      env.put(p, old);
      // Refusing the temporary file is what sends the write down the in-place path; without this
      // the test would repeat the ordinary replacement.
      env.fail_nth(Op::Create, 1, EACCES);
      // A failed sync comes after the new bytes have been written, so the old contents have to be
      // restored even though every write succeeded.
      env.fail_nth(op, 1);
      auto r = files::write_text_file(p, "new contents that never fully arrive", env);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Failed to write file: No space left on device (os error 28)");
      EXPECT_EQ(env.contents(p), old);
      EXPECT_EQ(env.files(), std::vector<std::string>{p});
    }
  }
  env::MemEnv env;
  env.put(p, "the old contents");
  env.fail_nth(Op::Create, 1, EACCES);
  // Five bytes go over sixteen, so the in-place write has to cut the file as well, or the end of
  // the old text would remain.
  ASSERT_TRUE(files::write_text_file(p, "short", env));
  EXPECT_EQ(env.contents(p), "short");
  EXPECT_EQ(env.files(), std::vector<std::string>{p});

  // The repair fails too: the error says so.
  env.fail_nth(Op::Create, 1, EACCES);
  env.fail_nth(Op::Sync, 1);
  // Calls are counted from the moment of arming, since this env has already created and written.
  // One of the two failures spoils the save, the other the attempt to put the old text back.
  env.fail_nth(Op::Write, 2);
  EXPECT_EQ(files::write_text_file(p, "longer than before", env).error(),
            "Failed to write file: No space left on device (os error 28); the earlier contents could not be put back");
}
