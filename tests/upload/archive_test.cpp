// The data set archive: the gzip header and stream, the tar layout as GNU tar and Python's tarfile
// read it back, the schema entries of protected columns, and what a refused or failed archive
// leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "sources/file_kind.h"
#include "support/forwarding_env.h"
#include "support/mem_env.h"
#include "support/patience.h"
#include "support/string_sink.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "upload/column_descriptors.h"
#include "upload/dataset_archive.h"
#include "upload/gzip_writer.h"
#include "upload/tar_writer.h"

using namespace kv;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

using test::StringSink;

// Window bits 15 + 16 make zlib accept the gzip wrapper only and check its CRC and length trailer.
// The result counts only if the stream ends exactly where the input does: a cut stream stops with
// an error code once inflate can make no progress, and a second member or stray bytes leave
// avail_in above 0. Either way the caller gets a text that no expected content equals.
std::string gunzip(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Appended before `rc` is looked at, because the call that returns Z_STREAM_END usually
    // delivers the last bytes too.
    out.append(buf, sizeof buf - z.avail_out);
  }
  bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : "<broken stream>";
}

// Feeds `in` in slices of `piece` bytes, which must be above 0 or the loop would not advance.
// Empty input makes no write at all, so finish alone has to produce a valid stream. The writer is
// gone before the sink's bytes are returned.
std::string gzip_of(const std::string& in, unsigned workers, std::size_t piece) {
  StringSink sink;
  {
    upload::GzipWriter gz(sink, workers);
    for (std::size_t i = 0; i < in.size(); i += piece) EXPECT_TRUE(gz.write(std::string_view(in).substr(i, piece)));
    EXPECT_TRUE(gz.finish());
  }
  return sink.bytes;
}

// The exit status is dropped, and error output is captured only when the command redirects it: a
// tool that is missing or fails shows up as empty or short output, which the comparisons then
// reject. The text goes through the shell, so a path placed in it unquoted must hold no blanks.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Goes through JSON so that `columns` can be given as the text of a JSON array. Path and name are
// pasted in unescaped and must hold no quotes or backslashes.
records::NdjsonFileEntry entry(const std::string& path, const std::string& name, const std::string& columns = "[]") {
  auto e =
      rec::from_value<records::NdjsonFileEntry>(*json::parse(R"({"file_path":")" + path + R"(","entry_name":")" + name +
                                                             R"(","source_name":"src","columns":)" + columns + "}"));
  EXPECT_TRUE(e) << e.error();
  return *e;
}

// Sorted because directory_iterator promises no order. Hidden names are listed as well, so a
// partial archive left beside the target would be seen; folders are named but not entered.
std::vector<std::string> folder_listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The real file system, with the archive's folder taken away while the archive is written: just
// before the written file is put in place under its name.
class FolderGoneEnv final : public test::ForwardingEnv {
 public:
  explicit FolderGoneEnv(fs::path folder) : folder_(std::move(folder)) {}
  env::IoResult<> rename(const fs::path& from, const fs::path& to) override {
    // The folder goes first and the real rename runs after it, so the error handed back is the
    // system's own "No such file or directory". The file being written lies in that folder and
    // goes with it.
    fs::remove_all(folder_);
    return inner_.rename(from, to);
  }

 private:
  fs::path folder_;
};

// The real file system, with another program at work meanwhile: `after_first_read` runs once, after
// the first bytes of `path` are read; `before_deletions` once the archive is in place, before the
// packed files are deleted.
class MeddledEnv final : public test::ForwardingEnv {
 public:
  // Compared as a path value with what the archive code opens, so it has to be spelled the same
  // way as the entry's file path.
  fs::path path;
  std::function<void()> after_first_read, before_deletions;

  // Only a successful open of `path` with a hook set is wrapped; a failed open, any other file or
  // an unset hook gets the plain result. The hook moves into the Reader, which then owns both it
  // and the real file.
  env::IoResult<std::unique_ptr<env::ReadableFile>> open_readable(const fs::path& p) override {
    auto f = inner_.open_readable(p);
    if (!f || p != path || !after_first_read) return f;
    return std::unique_ptr<env::ReadableFile>(std::make_unique<Reader>(std::move(*f), std::move(after_first_read)));
  }
  // The folder sync serves as the signal that the archive is in place, so this hook depends on the
  // archive code syncing the folder after the rename and before its deletions. std::exchange
  // empties the member before the call, so a later sync does not run it again.
  void sync_folder(const fs::path& p) override {
    inner_.sync_folder(p);
    if (before_deletions) std::exchange(before_deletions, {})();
  }

 private:
  struct Reader final : env::ReadableFile {
    Reader(std::unique_ptr<env::ReadableFile> f, std::function<void()> then)
        : f_(std::move(f)), then_(std::move(then)) {}
    // The bytes are already in the caller's buffer when the hook runs, so the change comes too
    // late for this read but in time for the next one. An end of file (0 bytes) or an error does
    // not set it off, and neither does read_at.
    env::IoResult<std::size_t> read(char* d, std::size_t n) override {
      auto r = f_->read(d, n);
      if (r && *r > 0 && then_) std::exchange(then_, {})();
      return r;
    }
    env::IoResult<std::size_t> read_at(std::uint64_t at, char* d, std::size_t n) override {
      return f_->read_at(at, d, n);
    }
    env::IoResult<> seek(std::uint64_t at) override { return f_->seek(at); }
    // Answered by the real file, so a size or time changed by the hook is visible to whoever asks
    // again after reading.
    env::IoResult<env::FileInfo> stat() override { return f_->stat(); }
    std::unique_ptr<env::ReadableFile> f_;
    std::function<void()> then_;
  };
};

}  // namespace

TEST(Gzip, FixedHeaderAndWholeStreamWhateverTheWorkers) {
  // A fixed seed gives the same rows on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < 3 * upload::kGzipBlockBytes + 12345)
    text += R"({"id":)" + std::to_string(rng()) + R"(,"ward":"Ward )" + std::to_string(rng() % 40) + "\"}\n";
  // The sizes sit on the block borders: nothing, one byte, exactly one block, one byte into a
  // second block, and more than three blocks with a partial one at the end.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, upload::kGzipBlockBytes, upload::kGzipBlockBytes + 1, text.size()}) {
    const std::string in = text.substr(0, size);
    const std::string one = gzip_of(in, 1, 4096);
    // A gzip stream has a 10-byte header and an 8-byte trailer, so even the empty input needs 18
    // bytes.
    ASSERT_GE(one.size(), 18u);
    EXPECT_EQ(one.substr(0, 10), std::string(reinterpret_cast<const char*>(upload::kGzipHeader), 10));
    // The literal pins the constant itself: gzip magic, deflate, no flags, a zero time and an
    // unknown system. With no clock or platform in it, equal input can give equal bytes. The
    // length is passed because the text holds zero bytes, which would end it early.
    EXPECT_EQ(one.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    EXPECT_EQ(gunzip(one), in) << size;
    // Worker count and slice size both differ from the first run (1 worker with 4 KiB slices
    // against 4 with 1 MiB), so neither may influence where the blocks are cut.
    EXPECT_EQ(gzip_of(in, 4, 1 << 20), one) << "the bytes depend on the input only, size " << size;
  }
  // Level 6 compresses text well even though blocks are compressed apart.
  EXPECT_LT(gzip_of(text, 4, 1 << 20).size(), text.size() / 2);
}

// A sink whose write number `fail_at` (from 1) fails, and every write after it.
struct FailingSink final : ByteSink {
  std::size_t fail_at, writes = 0;
  explicit FailingSink(std::size_t at) : fail_at(at) {}
  std::expected<void, std::string> write(std::string_view) override {
    // Counted before the comparison, so `fail_at` 1 refuses the very first write. With >= a writer
    // that tried again after the failure would not get through either.
    if (++writes >= fail_at) return std::unexpected(std::string("No space left on device"));
    return {};
  }
};

// However many workers compress the blocks, a write of the stream that fails (the header, the
// first block, a later one) fails the writer: the call that met it or a later one answers it, every
// call after that answers it too, and a writer dropped with blocks still waiting or being
// compressed ends without them.
TEST(Gzip, AFailedWriteEndsTheStreamWhateverTheWorkers) {
  std::mt19937 rng(3);
  // Exactly one block long, so each write below hands over one whole block and leaves no remainder
  // in the writer.
  std::string block(upload::kGzipBlockBytes, '\0');
  for (char& c : block) c = static_cast<char>('a' + rng() % 26);
  for (unsigned workers : {1u, 2u, 3u, 8u})
    for (std::size_t fail_at : {1u, 2u, 4u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, write " + std::to_string(fail_at) + " fails");
      FailingSink sink(fail_at);
      upload::GzipWriter gz(sink, workers);
      std::optional<std::string> error;
      // With workers the failure may come to light some calls after the block that caused it. The
      // loop therefore offers up to 12 blocks, stops at the first error, and leaves it to finish
      // to report one that no write has answered.
      for (int i = 0; i < 12 && !error; ++i)
        if (auto r = gz.write(block); !r) error = r.error();
      if (!error)
        if (auto r = gz.finish(); !r) error = r.error();
      ASSERT_TRUE(error);
      EXPECT_EQ(*error, "No space left on device");
      // The first error has to stick: a later write or finish that reported success would let a
      // caller take a cut stream for a whole one.
      EXPECT_EQ(gz.write("more").error(), *error);
      EXPECT_EQ(gz.finish().error(), *error);
    }
  // Dropped part-way, with more blocks handed over than are compressed at once.
  for (unsigned workers : {2u, 8u}) {
    StringSink sink;
    upload::GzipWriter gz(sink, workers);
    // Twice as many blocks as workers, 16 for 8 workers, and no finish. At the end of the scope
    // the writer is destroyed before the sink, which was declared first, so whatever still runs
    // while it shuts down has a live sink. The check is that the destructor returns.
    for (unsigned i = 0; i < 2 * workers; ++i) ASSERT_TRUE(gz.write(block));
  }
}

// A write of the stream that takes long (a disk that stalls, a sync) holds up neither the caller
// nor the compression: the caller goes on handing over blocks while it lasts, and the stream is
// whole once it ends.
TEST(Gzip, AStalledWriteDoesNotHoldUpTheInput) {
  // The first block's write waits until the test lets it go.
  struct StallingSink final : ByteSink {
    // `mu` guards all the members below, because the stream may be written on another thread than
    // the one that calls release.
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    int writes = 0;
    std::string bytes;
    std::expected<void, std::string> write(std::string_view b) override {
      std::unique_lock lk(mu);
      // Write 1 is the header, so write 2 is the first block. Waiting on the condition variable
      // gives up `mu`, without which release could not get in to set the flag. Later writes pass
      // straight through.
      if (++writes == 2) cv.wait(lk, [&] { return released; });
      bytes += b;
      return {};
    }
    void release() {
      std::lock_guard lk(mu);
      released = true;
      cv.notify_all();
    }
  };
  std::mt19937 rng(11);
  for (unsigned workers : {2u, 8u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    std::string in;
    while (in.size() < 3 * workers * upload::kGzipBlockBytes)
      in += R"({"id":)" + std::to_string(rng()) + R"(,"ward":"Ward )" + std::to_string(rng() % 40) + "\"}\n";
    // Cut to a whole number of blocks, three for each worker: 6 blocks for 2 workers, 24 for 8.
    // That is more than the workers can have in hand at once, so the caller gets through only if
    // finished blocks can wait behind the stalled one.
    in.resize(3 * workers * upload::kGzipBlockBytes);
    StallingSink sink;
    {
      upload::GzipWriter gz(sink, workers);
      std::atomic<bool> handed_over{false};
      // The write runs on its own thread so that the test thread stays free to watch it and to
      // release the sink. Were the write to wait for the sink, it could not return before release,
      // and the flag would stay false.
      std::thread caller([&] {
        EXPECT_TRUE(gz.write(in));
        handed_over = true;
      });
      // An EXPECT, not an ASSERT: after a timeout the test must still release the sink and join
      // the thread, since destroying a thread that can still be joined ends the whole program.
      EXPECT_TRUE(test::eventually([&] { return handed_over.load(); })) << "the caller waited for the stalled write";
      sink.release();
      caller.join();
      // Called after the join, so the writer is only ever used by one thread at a time. It has to
      // come before the bytes are read below, as it brings out the blocks still waiting.
      ASSERT_TRUE(gz.finish());
    }
    EXPECT_EQ(gunzip(sink.bytes), in);
  }
}

// A fixed tar.gz of fixed input: the bytes are pinned, whatever the number of workers, whether the
// contents arrive in small writes or are read from a file, and where the blocks fall.
TEST(Gzip, FixedArchiveOfFixedInput) {
  std::mt19937 rng(35);
  std::string text;
  while (text.size() < 2 * upload::kGzipBlockBytes + 777)
    text += R"({"id":)" + std::to_string(rng()) + R"(,"hash":")" + std::to_string(rng()) + std::to_string(rng()) +
            R"(","ward":"Ward )" + std::to_string(rng() % 40) + "\"}\n";
  test::TempDir t;
  test::write_file(t / "rows.ndjson", text);
  for (unsigned workers : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    StringSink sink;
    {
      upload::GzipWriter gz(sink, workers);
      upload::TarWriter tar(gz);
      // This entry takes the other values of the options: type flag NUL instead of '0', and ids
      // not in numeric form. The pinned bytes so cover both kinds of header.
      upload::TarEntry schema;
      schema.name = "set/schema.json";
      schema.mtime = 1700000000;
      schema.numeric_ids = false;
      schema.type_flag = '\0';
      ASSERT_TRUE(tar.append(schema, text.substr(0, 5000)));
      upload::TarEntry rows;
      // 4 + 110 + 7 = 121 bytes, past the 100-byte name field, so the long-name form is part of
      // the pinned bytes. The size is filled in by hand because a tar header stands before the
      // contents and states their length.
      rows.name = "set/" + std::string(110, 'r') + ".ndjson";
      rows.size = text.size();
      rows.mtime = 1700000001;
      auto file = env::Env::posix().open_readable(t / "rows.ndjson");
      ASSERT_TRUE(file);
      ASSERT_TRUE(tar.append_file(rows, **file));
      // The tar writer finishes first: its end marker still has to pass through the gzip writer,
      // whose own finish then closes the stream.
      ASSERT_TRUE(tar.finish());
      ASSERT_TRUE(gz.finish());
    }
    // Size and CRC are those of the compressed bytes, so a change to the block size, compression
    // level, either header or the tar layout shows here. The deflate format allows many encodings
    // of one input; another compression library may therefore need new numbers although its
    // archives read back well.
    EXPECT_EQ(sink.bytes.size(), std::size_t{80330});
    EXPECT_EQ(crc32_z(0, reinterpret_cast<const Bytef*>(sink.bytes.data()), sink.bytes.size()), 252876315ul);
  }
}

TEST(Tar, HeaderFields) {
  upload::TarEntry e;
  e.name = "set/a.ndjson";
  e.size = 1234;
  e.mtime = 1700000000;
  std::string h = upload::tar_header(e);
  ASSERT_EQ(h.size(), 512u);
  // The offsets below are those of the tar header: mode at 100, owner and group ids at 108 and
  // 116, size at 124, checksum at 148, type at 156, magic at 257. Numbers are octal digits ended
  // by a NUL, and the lengths are passed because of those NULs.
  EXPECT_EQ(h.substr(100, 8), std::string("0000644\0", 8));
  EXPECT_EQ(h.substr(108, 16), std::string("0000000\0"
                                           "0000000\0",
                                           16));
  // 1234 is octal 2322 (2*512 + 3*64 + 2*8 + 2), filled up with zeros to 11 digits.
  EXPECT_EQ(h.substr(124, 12), std::string("00000002322\0", 12));
  EXPECT_EQ(h[156], '0');
  // GNU's magic, with two blanks before the NUL; the POSIX form has the NUL right after "ustar"
  // and then a version.
  EXPECT_EQ(h.substr(257, 8), std::string("ustar  \0", 8));
  unsigned sum = 0;
  // The checksum adds up all 512 bytes as unsigned values, with its own 8 bytes counted as blanks,
  // since they cannot hold the result while it is being computed. It is stored as six octal
  // digits, a NUL and a blank.
  for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  EXPECT_EQ(std::stoul(h.substr(148, 6), nullptr, 8), sum);
  EXPECT_EQ(h.substr(154, 2), std::string("\0 ", 2));
  // Past the 11 octal digits of the size field, GNU's base-256 form.
  e.size = 9ull << 30;
  h = upload::tar_header(e);
  // Eleven octal digits hold 33 bits, so 8 GiB is the first size that does not fit. 9 GiB is
  // 0x240000000: the top bit of the first byte marks the binary form, and the number fills the
  // field from the right, in bytes 131 to 135.
  EXPECT_EQ(static_cast<unsigned char>(h[124]), 0x80);
  EXPECT_EQ(h.substr(131, 5), std::string("\x02\x40\x00\x00\x00", 5));
}

TEST(DatasetArchive, ReadBackByGnuTarAndPythonTarfile) {
  test::TestServices services;
  test::TempDir t;
  const std::string long_name = std::string(120, 'x') + ".ndjson";      // past the 100-byte field
  // 4 + 89 + 7 = 100 bytes: the longest name that fills the field with no room for a closing NUL.
  // An error of one in the long-name test would show here.
  const std::string exact = std::string(100 - 4 - 7, 'y') + ".ndjson";  // "set/" + name: exactly 100 bytes
  test::write_file(t / "a.ndjson", "{\"id\":1}\n{\"id\":2}\n");
  test::write_file(t / "b.ndjson", std::string(5000, 'b'));
  test::write_file(t / "c.ndjson", "");
  test::write_file(t / "d.ndjson", "{}\n");
  ::chmod((t / "b.ndjson").c_str(), 0444);
  records::DatasetArchiveConfig c;
  c.dataset_name = "set";
  c.archive_path = (t / "set.tar.gz").string();
  c.ndjson_files = {entry((t / "a.ndjson").string(), "a.ndjson"), entry((t / "b.ndjson").string(), "b.ndjson"),
                    entry((t / "c.ndjson").string(), long_name), entry((t / "d.ndjson").string(), exact)};
  auto r = upload::create_dataset_archive(c, services.view);
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.files_included, 4u);
  EXPECT_EQ(rec::to_json(r),
            R"({"success":true,"archive_path":")" + c.archive_path + R"(","error":null,"files_included":4})");
  EXPECT_EQ(folder_listing(t.path()), std::vector<std::string>{"set.tar.gz"}) << "packed files are deleted";

  // Python's tarfile: names in order, modes, owners, sizes and types; no directory entries.
  const std::string listing = run(R"(python3 -c '
import sys, tarfile
with tarfile.open(sys.argv[1], "r:gz") as t:
    for m in t.getmembers():
        n = len(t.extractfile(m).read())
        print(m.name, oct(m.mode), m.type, m.uid, m.gid, repr(m.uname), repr(m.gname), m.size == n, n, m.mtime > 0)
' )" + c.archive_path);
  // Builds the row the Python script prints for one member: name, octal mode, type byte, ids and
  // owner names, whether header size and contents agree, the size, and whether a time is set.
  auto line = [](const std::string& name, const char* mode, char type, std::size_t size) {
    return name + " " + mode + " b'" + std::string(1, type) + "' 0 0 '' '' True " + std::to_string(size) + " True\n";
  };
  // The schema holds the time of the export, so its row is checked only up to the size and then
  // cut off. Its type byte is NUL, the old mark of a regular file, where the packed files have
  // '0'.
  const std::string schema_line = listing.substr(0, listing.find('\n') + 1);
  EXPECT_TRUE(schema_line.starts_with("set/schema.json 0o644 b'\\x00' 0 0 '' '' True ")) << schema_line;
  // The sizes follow from the files written above: two lines of 9 bytes, 5000, 0 and 3. Mode 0o444
  // comes from the chmod, so the input's permissions are carried over.
  EXPECT_EQ(listing.substr(schema_line.size()),
            line("set/a.ndjson", "0o644", '0', 18) + line("set/b.ndjson", "0o444", '0', 5000) +
                line("set/" + long_name, "0o644", '0', 0) + line("set/" + exact, "0o644", '0', 3));

  // GNU tar: the same names in the same order, regular files owned by 0/0.
  const std::string gnu = run("LC_ALL=C tar -tvzf " + c.archive_path + " 2>&1");
  std::vector<std::string> names, perms;
  std::istringstream in(gnu);
  // Reads six columns separated by blanks for each member, which works because none of the names
  // holds a blank.
  for (std::string perm, owner, size, day, time, name; in >> perm >> owner >> size >> day >> time >> name;) {
    names.push_back(name);
    perms.push_back(perm + " " + owner);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"set/schema.json", "set/a.ndjson", "set/b.ndjson", "set/" + long_name,
                                             "set/" + exact}))
      << gnu;
  EXPECT_EQ(perms, (std::vector<std::string>{"-rw-r--r-- 0/0", "-rw-r--r-- 0/0", "-r--r--r-- 0/0", "-rw-r--r-- 0/0",
                                             "-rw-r--r-- 0/0"}));

  // "schema.json": pretty JSON without a final line feed.
  const std::string schema = run(R"(python3 -c '
import sys, tarfile
with tarfile.open(sys.argv[1], "r:gz") as t:
    sys.stdout.buffer.write(t.extractfile("set/schema.json").read())
' )" + c.archive_path);
  EXPECT_TRUE(schema.starts_with("{\n  \"dataset\": \"set\",\n  \"exportedAt\": \"")) << schema;
  EXPECT_TRUE(schema.ends_with("\n}"));
  auto parsed = json::parse(schema);
  ASSERT_TRUE(parsed);
  std::string files;
  // The sources are listed in the order of the configured files, under their entry names, not in
  // the order or under the names found on disk.
  for (const auto& src : parsed->find("sources")->as_array()) files += src.find("fileName")->as_string() + " ";
  EXPECT_EQ(files, "a.ndjson b.ndjson " + long_name + " " + exact + " ");
}

TEST(DatasetArchive, OutputFolderRemovedWhileWritingNamesTheFolder) {
  // No archive is made and the NDJSON file stays; the message says which folder went.
  test::TempDir t;
  test::write_file(t / "a.ndjson", "{\"a\":1}\n");
  fs::create_directory(t / "out");
  records::DatasetArchiveConfig c;
  c.dataset_name = "set";
  c.archive_path = (t / "out" / "set.tar.gz").string();
  c.ndjson_files = {entry((t / "a.ndjson").string(), "a.ndjson")};
  // Only "out" is taken away; the NDJSON file lies beside it, so its survival says something about
  // the archive code and not about this environment.
  FolderGoneEnv env(t / "out");
  // The temporary TestServices lives until the end of the full expression, so its view stays valid
  // throughout the call.
  auto r = upload::create_dataset_archive(c, test::TestServices(env).view);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error.value_or(""),
            "The archive's folder " + (t / "out").string() +
                " was removed while the archive was being written, so no archive was made (No such file or "
                "directory (os error 2))");
  // The folder is not made again either: "out" is missing from the listing.
  EXPECT_EQ(folder_listing(t.path()), std::vector<std::string>{"a.ndjson"});
}

TEST(DatasetArchive, RefusedOrFailedLeavesInputsAndOlderArchive) {
  test::TestServices services;
  // `change` spoils one thing in a config that is otherwise good, so each message can be traced to
  // a single cause. `included` is the count the failed result still reports.
  struct Case {
    const char* what;
    std::function<void(records::DatasetArchiveConfig&, const test::TempDir&)> change;
    std::string error;  // "{dir}" stands for the folder
    std::uint64_t included = 0;
  };
  const std::vector<Case> cases = {
      {"missing second file", [](auto& c, auto& t) { c.ndjson_files[1].file_path = (t / "gone.ndjson").string(); },
       "NDJSON file not found: {dir}/gone.ndjson"},
      {"parent entry name", [](auto& c, auto&) { c.ndjson_files[1].entry_name = ".."; },
       "Failed to add .. to archive: the entry name \"..\" is not a file or folder name"},
      {"entry with a folder", [](auto& c, auto&) { c.ndjson_files[0].entry_name = "../a.ndjson"; },
       "Failed to add ../a.ndjson to archive: the entry name \"../a.ndjson\" must be a single name without \"/\" or "
       "\"\\\""},
      {"data set with a folder", [](auto& c, auto&) { c.dataset_name = "/etc"; },
       "Failed to add schema.json to archive: the data set name \"/etc\" must be a single name without \"/\" or "
       "\"\\\""},
      {"empty data set name", [](auto& c, auto&) { c.dataset_name = ""; },
       "Failed to add schema.json to archive: the data set name is empty"},
      {"two entries of one name", [](auto& c, auto&) { c.ndjson_files[1].entry_name = "a.ndjson"; },
       "Failed to add a.ndjson to archive: another entry of the archive already has this name"},
      {"entry named like the schema", [](auto& c, auto&) { c.ndjson_files[0].entry_name = "schema.json"; },
       "Failed to add schema.json to archive: another entry of the archive already has this name"},
      {"archive is an input", [](auto& c, auto& t) { c.archive_path = (t / "b.ndjson").string(); },
       "Failed to create archive file: the archive path is the NDJSON file {dir}/b.ndjson, which is one of the files "
       "to pack"},
      {"archive folder missing", [](auto& c, auto& t) { c.archive_path = (t / "no" / "set.tar.gz").string(); },
       "Failed to create archive file: No such file or directory (os error 2)"},
      {"input is a folder",
       [](auto& c, auto& t) {
         // The folder exists, so it passes the check for missing files and is refused only when
         // its turn comes. By then a.ndjson is packed, hence the count of 1; the other rows are
         // refused with a count of 0.
         fs::create_directory(t / "dir.ndjson");
         c.ndjson_files[1].file_path = (t / "dir.ndjson").string();
       },
       "Failed to add b.ndjson to archive: {dir}/dir.ndjson is not a regular file", 1},
  };
  for (const auto& k : cases) {
    test::TempDir t;
    test::write_file(t / "a.ndjson", "{\"a\":1}\n");
    test::write_file(t / "b.ndjson", "{\"b\":1}\n");
    test::write_file(t / "set.tar.gz", "older archive");
    records::DatasetArchiveConfig c;
    c.dataset_name = "set";
    c.archive_path = (t / "set.tar.gz").string();
    c.ndjson_files = {entry((t / "a.ndjson").string(), "a.ndjson"), entry((t / "b.ndjson").string(), "b.ndjson")};
    // The change is applied before the listing is taken, so a folder that it creates itself stands
    // in both listings and does not pass for something the archive code left behind.
    const auto before = [&] {
      k.change(c, t);
      return folder_listing(t.path());
    }();
    auto r = upload::create_dataset_archive(c, services.view);
    std::string want = k.error;
    // Only the first "{dir}" is replaced, and no message holds more than one; 5 is its length.
    if (auto p = want.find("{dir}"); p != std::string::npos) want.replace(p, 5, t.path().string());
    EXPECT_FALSE(r.success) << k.what;
    EXPECT_EQ(r.error.value_or(""), want) << k.what;
    // The path asked for is given back on failure too, also in the rows that change it.
    EXPECT_EQ(r.archive_path, c.archive_path) << k.what;
    EXPECT_EQ(r.files_included, k.included) << k.what;
    EXPECT_EQ(folder_listing(t.path()), before) << k.what << ": no file deleted, no partial archive left";
    EXPECT_EQ(test::read_file(t / "set.tar.gz"), "older archive") << k.what;
  }
}

TEST(DatasetArchive, AFailedWriteLeavesNothingUnderTheArchiveName) {
  // The archive and the NDJSON files are on the in-memory file system. A failure at any step of
  // reading the inputs or writing the archive leaves no archive (and no partial file) and keeps an
  // older archive and the inputs.
  using Op = env::MemEnv::Op;
  const std::string full = "No space left on device (os error 28)";
  const std::string io = "Input/output error (os error 5)";
  // Each row lets the first operation of one kind fail. Faults in writing, syncing, closing and
  // renaming all come out under the "finalize" message, while a failing stat of the input is
  // reported as a missing file, without the system's error text.
  const struct {
    const char* what;
    std::optional<Op> op;
    std::string error;  // empty: the archive is made
  } cases[] = {
      {"create", Op::Create, "Failed to create archive file: " + full},
      {"write", Op::Write, "Failed to finalize gzip compression: " + full},
      {"sync", Op::Sync, "Failed to finalize gzip compression: " + full},
      {"close", Op::Close, "Failed to finalize gzip compression: " + full},
      {"rename", Op::Rename, "Failed to finalize gzip compression: " + full},
      {"input open", Op::Open, "Failed to open /in/a.ndjson: " + io},
      {"input read", Op::Read, "Failed to add a.ndjson to archive: " + io},
      {"input stat", Op::Stat, "NDJSON file not found: /in/a.ndjson"},
      {"no fault", std::nullopt, ""},
  };
  for (bool older : {false, true})
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (older ? ", older archive" : ""));
      env::MemEnv env;
      // The folder and the files are set up before the fault is armed; otherwise the setup could
      // use up the one failure meant for the archive code.
      ASSERT_TRUE(env.create_directories("/out"));
      env.put("/in/a.ndjson", "{\"a\":1}\n");
      if (older) env.put("/out/set.tar.gz", "older archive");
      records::DatasetArchiveConfig c;
      c.dataset_name = "set";
      c.archive_path = "/out/set.tar.gz";
      c.ndjson_files = {entry("/in/a.ndjson", "a.ndjson")};
      // The error number is derived from the expected text: EIO where it ends in the input/output
      // message, ENOSPC otherwise. The stat row gets ENOSPC as well, which does not matter, as its
      // message names no system error.
      if (k.op) env.fail_nth(*k.op, 1, k.error.ends_with(io) ? EIO : ENOSPC);
      auto r = upload::create_dataset_archive(c, test::TestServices(env).view);
      EXPECT_EQ(r.error.value_or(""), k.error);
      EXPECT_EQ(r.success, k.error.empty());
      std::vector<std::string> left;
      if (!r.success) left.push_back("/in/a.ndjson");  // packed files are deleted, and only they
      if (older || r.success) left.push_back("/out/set.tar.gz");
      // Compares every file of the in-memory system, so a partial file under any name or in any
      // folder would fail the test.
      EXPECT_EQ(env.files(), left);
      if (r.success) {
        const std::string tar = gunzip(env.contents("/out/set.tar.gz").value_or(""));
        // A tar header begins with the entry's name, so this also shows that the schema comes
        // first, with no folder entry ahead of it.
        EXPECT_TRUE(tar.starts_with("set/schema.json")) << tar.substr(0, 20);
        EXPECT_NE(tar.find("{\"a\":1}\n"), std::string::npos);
      } else if (older) {
        EXPECT_EQ(env.contents("/out/set.tar.gz"), "older archive");
      }
    }
}

// The archive deletes what it packed, whole, and nothing else: a file that another program writes
// to while it is packed fails the archive (deleting it would lose what was added), and a file put
// in a packed file's place before the deletions stays.
TEST(DatasetArchive, OnlyTheFilesPackedWholeAreDeleted) {
  // `meddle` only sets the hooks; they fire later, inside create_dataset_archive. They hold the
  // folder by reference, which is sound because it is declared before the environment and outlives
  // it.
  const struct {
    const char* what;
    std::function<void(MeddledEnv&, const test::TempDir&)> meddle;
    std::string error;  // "{dir}" stands for the folder; empty: the archive is made
    std::vector<std::string> left;
  } cases[] = {
      {"written to while packed",
       [](MeddledEnv& env, const test::TempDir& t) {
         env.path = t / "b.ndjson";
         // The temporary stream is closed at the end of the statement, so the added line is in the
         // file before the read returns. a.ndjson is already packed by then and still stays,
         // because no input is deleted until the archive is in place.
         env.after_first_read = [&t] { std::ofstream(t / "b.ndjson", std::ios::app) << "{\"b\":2}\n"; };
       },
       "Failed to add b.ndjson to archive: {dir}/b.ndjson changed while it was being archived",
       {"a.ndjson", "b.ndjson"}},
      {"replaced once packed",
       [](MeddledEnv& env, const test::TempDir& t) {
         // The rename puts a different file under the packed name. A deletion that went by the
         // path alone would remove the other program's data; a.ndjson, which nobody touched, is
         // deleted as usual.
         env.before_deletions = [&t] {
           test::write_file(t / "new.ndjson", "another program's");
           fs::rename(t / "new.ndjson", t / "b.ndjson");
         };
       },
       "",
       {"b.ndjson", "set.tar.gz"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    test::TempDir t;
    test::write_file(t / "a.ndjson", "{\"a\":1}\n");
    test::write_file(t / "b.ndjson", "{\"b\":1}\n");
    records::DatasetArchiveConfig c;
    c.dataset_name = "set";
    c.archive_path = (t / "set.tar.gz").string();
    c.ndjson_files = {entry((t / "a.ndjson").string(), "a.ndjson"), entry((t / "b.ndjson").string(), "b.ndjson")};
    MeddledEnv env;
    k.meddle(env, t);
    auto r = upload::create_dataset_archive(c, test::TestServices(env).view);
    std::string want = k.error;
    if (auto p = want.find("{dir}"); p != std::string::npos) want.replace(p, 5, t.path().string());
    EXPECT_EQ(r.error.value_or(""), want);
    EXPECT_EQ(r.success, want.empty());
    EXPECT_EQ(folder_listing(t.path()), k.left);
  }
}

TEST(DatasetArchive, EmptyListHoldsOnlyTheSchema) {
  test::TestServices services;
  test::TempDir t;
  records::DatasetArchiveConfig c;
  c.dataset_name = "empty";
  // A name as long as a name may be: the hidden sibling it is written to must still fit.
  const std::string name = std::string(255 - 7, 'e') + ".tar.gz";
  c.archive_path = (t / name).string();
  auto r = upload::create_dataset_archive(c, services.view);
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.files_included, 0u);
  EXPECT_EQ(folder_listing(t.path()), std::vector<std::string>{name});
  const std::string tar = gunzip(test::read_file(t / name));
  // The name has 17 bytes; the 18th is the NUL that ends it in the header. The `s` literal keeps
  // that NUL in the expected text.
  EXPECT_EQ(tar.substr(0, 18), "empty/schema.json\0"s.substr(0, 18));
  // The size field of the first header: 11 octal digits at offset 124.
  const std::size_t schema_size = std::stoul(tar.substr(124, 11), nullptr, 8);
  // Rounds up to whole 512-byte blocks: 130 bytes give 641 / 512 = 1 block, and exactly 512 stay
  // 512.
  const std::size_t padded = (schema_size + 511) / 512 * 512;
  // The end marker is two zero blocks, 1024 bytes. An exact size also rules out further filling
  // after it.
  EXPECT_EQ(tar.size(), 512 + padded + 1024) << "header, schema, end marker";
  EXPECT_NE(tar.substr(512, schema_size).find("\"sources\": []"), std::string::npos);
}

// The archive is known by its first bytes as the program's export archive wherever it is chosen as
// a CSV file, also under a data set name too long for a tar header (GNU's long-name entry first);
// its files unpacked and packed again by GNU tar are another tar.gz, named as one.
TEST(DatasetArchive, KnownAsTheExportArchiveByItsFirstBytes) {
  test::TestServices services;
  // Acceptance is turned into a text of its own, so a file wrongly let through shows up plainly in
  // the failed comparison.
  auto refusal = [](const std::filesystem::path& csv) {
    auto checked = sources::check_csv_source(csv, env::Env::posix());
    return checked ? std::string("accepted as CSV text") : checked.error();
  };
  // The first name fits the header's name field, blanks included; the second, at 300 bytes, needs
  // the long-name entry, so the stream begins with different tar bytes.
  for (const std::string& name : {std::string("Critical care 2025"), std::string(300, 'n')}) {
    test::TempDir t;
    test::write_file(t / "a.ndjson", "{\"id\":1}\n");
    records::DatasetArchiveConfig c;
    c.dataset_name = name;
    // Given a CSV file's name, so the extension cannot help and the contents alone must decide.
    c.archive_path = (t / "export.csv").string();
    c.ndjson_files = {entry((t / "a.ndjson").string(), "a.ndjson")};
    auto r = upload::create_dataset_archive(c, services.view);
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(sources::sniff_file(c.archive_path, kv::env::Env::posix()), sources::FileKind::ExportArchive)
        << name.size();
    EXPECT_EQ(refusal(c.archive_path), "This is an export archive (.tgz): unpack it and choose the CSV files inside");
  }
  test::TempDir t;
  test::write_file(t / "a.ndjson", "{\"id\":1}\n");
  records::DatasetArchiveConfig c;
  c.dataset_name = "set";
  c.archive_path = (t / "export.tgz").string();
  c.ndjson_files = {entry((t / "a.ndjson").string(), "a.ndjson")};
  ASSERT_TRUE(upload::create_dataset_archive(c, services.view).success);
  fs::create_directory(t / "unpacked");
  // Packing "." puts "./" in front of the names and adds an entry for the folder itself. The files
  // are the same as in the export, so what tells the two archives apart is the way the tar stream
  // starts.
  run("tar -xzf " + c.archive_path + " -C " + (t / "unpacked").string() + " && tar -czf " +
      (t / "repacked.csv").string() + " -C " + (t / "unpacked").string() + " .");
  EXPECT_EQ(sources::sniff_file(t / "repacked.csv", kv::env::Env::posix()), sources::FileKind::GzipTar);
  EXPECT_EQ(refusal(t / "repacked.csv"),
            "This is a gzip-compressed tar archive: unpack it and choose the CSV files inside");
}

TEST(SchemaColumns, TreatmentEntries) {
  // Small lists of their own, so the expected texts do not depend on any the program brings along.
  const auto defaults = [] {
    records::CompiledIdentifierPlaceholders p;
    p.nhs_number = {{"0000000000", "9999999999"}, true};
    p.patient_id = {{"NULL", "UNKNOWN"}, true};
    return p;
  }();
  // Two records for the same column: the expected entry shows the numbers of the first, 5, 1, 2
  // and 0. The rows whose column is called "c" match neither and get null counts.
  const std::vector<records::IdentifierColumnCounts> counts = {{"nhs", "nhs_number", 5, 1, 2, 0},
                                                               {"nhs", "nhs_number", 9, 9, 9, 9}};
  // The tail shared by entries without treatment. A field that does not apply is written as null
  // and not left out, and the comparison is on the text, so the order of the fields counts too.
  const std::string nulls = R"("reversible":null,"tier":null,"pattern":null,"fields":null,"dateGranularity":null,)"
                            R"("postcodeLevel":null,"keep":null,"nullPlaceholders":null,"validation":null,)"
                            R"("placeholderValues":null,"placeholderRule":null,"counts":null)";
  // Given placeholders are tidied before they are listed: " n/a " becomes "N/A", "un known\t"
  // becomes "UNKNOWN", and for an NHS number only the digits of "nhs 111 111 1111" stay. Empty
  // ones and repeats of a default go, so "null" adds nothing to "NULL". "Year-Month" falls back to
  // "year" because case matters there, and a treated column without a pattern gets "token".
  const struct {
    const char* column;  // the flags that vary; name "c" unless given
    std::string want;
  } cases[] = {
      {R"("column_type":"integer","nullable":false)",
       R"({"name":"c","type":"integer","nullable":false,"pseudonymized":false,)" + nulls + "}"},
      {R"("should_pseudonymize":true,"output_name":"c_out")",
       R"({"name":"c_out","type":"pseudonymized","nullable":true,"pseudonymized":true,"reversible":true,"tier":"pseudonymise",)"
       R"("pattern":"token","fields":["hash","encrypted","anonymized"],"dateGranularity":null,"postcodeLevel":null,"keep":null,)"
       R"("nullPlaceholders":["0000000000","9999999999"],"validation":null,"placeholderValues":null,"placeholderRule":null,"counts":null})"},
      {R"("should_anonymize":true,"anon_pattern":"token","anon_options":{"nullPlaceholders":[" n/a ","un known\t"]})",
       R"({"name":"c","type":"anonymized","nullable":true,"pseudonymized":true,"reversible":false,"tier":"anonymise",)"
       R"("pattern":"token","fields":["hash","anonymized"],"dateGranularity":null,"postcodeLevel":null,"keep":null,)"
       R"("nullPlaceholders":["N/A","UNKNOWN"],"validation":null,"placeholderValues":null,"placeholderRule":null,"counts":null})"},
      {R"("name":"nhs","should_pseudonymize":true,"anon_pattern":"nhs_number")",
       R"({"name":"nhs","type":"pseudonymized","nullable":true,"pseudonymized":true,"reversible":true,"tier":"pseudonymise",)"
       R"("pattern":"nhs_number","fields":["hash","encrypted","anonymized","valid","placeholder"],"dateGranularity":null,)"
       R"("postcodeLevel":null,"keep":null,"nullPlaceholders":null,"validation":"nhs-modulus-11",)"
       R"("placeholderValues":["0000000000","9999999999"],"placeholderRule":"same-digit","counts":{"valid":5,"invalid":1,"placeholder":2,"blank":0}})"},
      {R"("should_anonymize":true,"anon_pattern":"nhs_number","anon_options":{"applyPatternPlaceholders":false,"nullPlaceholders":["nhs 111 111 1111",""]})",
       R"({"name":"c","type":"anonymized","nullable":true,"pseudonymized":true,"reversible":false,"tier":"anonymise",)"
       R"("pattern":"nhs_number","fields":["hash","anonymized","valid","placeholder"],"dateGranularity":null,)"
       R"("postcodeLevel":null,"keep":null,"nullPlaceholders":null,"validation":"nhs-modulus-11",)"
       R"("placeholderValues":["1111111111"],"placeholderRule":null,"counts":null})"},
      {R"("should_pseudonymize":true,"anon_pattern":"patient_id","anon_options":{"nullPlaceholders":["null","x 1"]})",
       R"({"name":"c","type":"pseudonymized","nullable":true,"pseudonymized":true,"reversible":true,"tier":"pseudonymise",)"
       R"("pattern":"patient_id","fields":["hash","encrypted","anonymized","placeholder"],"dateGranularity":null,)"
       R"("postcodeLevel":null,"keep":null,"nullPlaceholders":null,"validation":null,)"
       R"("placeholderValues":["NULL","UNKNOWN","X1"],"placeholderRule":"repeated-character","counts":null})"},
      {R"("should_anonymize":true,"anon_pattern":"date","anon_options":{"dateGranularity":"Year-Month"})",
       R"({"name":"c","type":"anonymized","nullable":true,"pseudonymized":true,"reversible":false,"tier":"anonymise",)"
       R"("pattern":"date","fields":["anonymized"],"dateGranularity":"year","postcodeLevel":null,"keep":null,)"
       R"("nullPlaceholders":null,"validation":null,"placeholderValues":null,"placeholderRule":null,"counts":null})"},
      {R"("anon_pattern":"date","anon_options":{"dateGranularity":"year-month"},"column_type":"date")",
       R"({"name":"c","type":"date","nullable":true,"pseudonymized":false,"reversible":null,"tier":null,"pattern":null,)"
       R"("fields":null,"dateGranularity":"year-month","postcodeLevel":null,"keep":null,"nullPlaceholders":null,)"
       R"("validation":null,"placeholderValues":null,"placeholderRule":null,"counts":null})"},
      {R"("should_pseudonymize":true,"anon_pattern":"postcode","anon_options":{"postcodeLevel":"sector"})",
       R"({"name":"c","type":"pseudonymized","nullable":true,"pseudonymized":true,"reversible":true,"tier":"pseudonymise",)"
       R"("pattern":"postcode","fields":["anonymized","encrypted"],"dateGranularity":null,"postcodeLevel":"sector","keep":null,)"
       R"("nullPlaceholders":null,"validation":null,"placeholderValues":null,"placeholderRule":null,"counts":null})"},
      {R"("should_anonymize":true,"anon_pattern":"generic")",
       R"({"name":"c","type":"anonymized","nullable":true,"pseudonymized":true,"reversible":false,"tier":"anonymise",)"
       R"("pattern":"generic","fields":["anonymized"],"dateGranularity":null,"postcodeLevel":null,"keep":3,)"
       R"("nullPlaceholders":null,"validation":null,"placeholderValues":null,"placeholderRule":null,"counts":null})"},
  };
  for (const auto& k : cases) {
    // The flags are first set to false, and a row may name one again as true, so this relies on
    // the later of two equal keys taking effect.
    std::string text =
        std::string(R"({"should_import":true,"should_pseudonymize":false,"should_anonymize":false,)") + k.column + "}";
    // Searched with its opening quote, so "output_name" does not pass for a name. Position 1 is
    // just behind the brace.
    if (text.find("\"name\"") == std::string::npos) text.insert(1, R"("name":"c",)");
    auto column = rec::from_value<records::ColumnConfig>(*json::parse(text));
    ASSERT_TRUE(column) << column.error() << " " << text;
    EXPECT_EQ(rec::to_json(upload::column_treatment_descriptor(*column, defaults, &counts)), k.want) << k.column;
  }
  // Columns that are not imported have no entry.
  auto skipped = rec::from_value<records::ColumnConfig>(
      *json::parse(R"({"name":"x","should_import":false,"should_pseudonymize":true,"should_anonymize":false})"));
  // The column is marked for pseudonymizing, so only the import flag can keep it out. The counts
  // are passed as null here, as when there are none.
  EXPECT_TRUE(upload::column_treatment_descriptors(std::span(&*skipped, 1), nullptr, defaults).empty());
}
