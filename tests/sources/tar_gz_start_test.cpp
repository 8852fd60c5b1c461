// The one reader of a tar.gz's first entry: the entry's name (GNU's long name followed), whether its
// headers are GNU's as this program writes them, where its contents start, and why a stream holds
// no entry. Both its callers (an export archive chosen as a CSV file, a resumed upload's archive)
// rest on these.
#include "sources/tar_gz_start.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/file_fixtures.h"

using namespace kv;
using namespace kv::sources;

namespace {

// A GNU header as GNU tar writes one: "ustar  " magic, its size in octal and a checksum that adds up.
std::string gnu_header(const std::string& name, std::size_t size, char type) {
  std::string h(kTarBlock, '\0');
  h.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
  char digits[13];
  std::snprintf(digits, sizeof digits, "%011zo", size);
  h.replace(124, 11, digits);
  h[156] = type;
  h.replace(257, 8, std::string("ustar  \0", 8));
  h.replace(148, 8, std::string(8, ' '));
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(digits, sizeof digits, "%06o", sum);
  h.replace(148, 7, std::string(digits, 6) + '\0');
  return h;
}

std::string padded(std::string s) {
  s.resize((s.size() + kTarBlock - 1) / kTarBlock * kTarBlock, '\0');
  return s;
}

// A GNU entry, after a long-name entry where the name does not fit its header.
std::string gnu_entry(const std::string& name, const std::string& contents) {
  std::string out;
  if (name.size() > 99) out = gnu_header("././@LongLink", name.size() + 1, 'L') + padded(name + '\0');
  return out + gnu_header(name, contents.size(), '0') + padded(contents);
}

TarGzStart reader_of(const std::string& gz) {
  return TarGzStart([gz](std::uint64_t at, char* out, std::size_t max) -> std::expected<std::size_t, std::string> {
    if (at >= gz.size()) return 0;
    const std::size_t n = std::min(max, gz.size() - static_cast<std::size_t>(at));
    gz.copy(out, n, static_cast<std::size_t>(at));
    return n;
  });
}

}  // namespace

TEST(TarGzStart, FirstEntryNameFormAndContents) {
  const std::string long_name = std::string(150, 'd') + "/schema.json";
  const struct {
    const char* what;
    std::string tar;
    std::string name;
    bool gnu;
    std::uint64_t contents_at;
  } cases[] = {
      {"a GNU entry", gnu_entry("set/schema.json", "{}"), "set/schema.json", true, 512},
      {"a GNU long name", gnu_entry(long_name, "{}"), long_name, true, 3 * 512},
      {"a POSIX entry", test::tar_entry("set/schema.json", "{}"), "set/schema.json", false, 512},
      // A GNU long name before a header of another form: the entry is not as GNU tar writes it.
      {"a long name before a POSIX header",
       gnu_header("././@LongLink", long_name.size() + 1, 'L') + padded(long_name + '\0') +
           test::tar_entry(long_name.substr(0, 100), "{}"),
       long_name, false, 3 * 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto tar = reader_of(test::gzip(c.tar + std::string(1024, '\0')));
    auto entry = tar.first_entry();
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->gnu, c.gnu);
    EXPECT_EQ(entry->contents_at, c.contents_at);
    auto contents = tar.first(entry->contents_at + 2);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->substr(entry->contents_at), "{}");
  }
}

TEST(TarGzStart, StreamsWithoutAFirstEntry) {
  const std::string archive = test::gzip(gnu_entry(std::string(200, 'd') + "/schema.json", "{}"));
  const struct {
    const char* what;
    std::string gz;
    std::string why;
  } cases[] = {
      {"no tar inside", test::gzip(std::string(1024, 'x')), "it holds no tar header"},
      {"cut inside the long name", archive.substr(0, 40), "it ends before its first entry does"},
      {"a name past 4 KiB", test::gzip(gnu_entry(std::string(5000, 'd'), "{}")), "its first entry's name is too long"},
      {"not gzip", "plain text, not compressed at all", "it is not a complete gzip stream (incorrect header check)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto entry = reader_of(c.gz).first_entry();
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), c.why);
  }
}
