/*
 * Checks how raw bytes become UTF-8 text and which encoding label they get. One table of byte
 * strings is decoded in memory first, then written to files and read back through the streaming
 * reader, which must give the same text and label. Further tests place the deciding byte late in
 * the file, open a missing file, and split the encoding pass into tiny ranges over several
 * threads, with a single pass as the reference.
 */
#include "sources/text_decoding.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

using namespace kv::sources;
using namespace std::literals;

namespace {

// One input with its expected UTF-8 text and label. The views point at string literals, so they
// stay valid for the whole run; inputs holding zero bytes need the sv suffix, which keeps the full
// length.
struct DecodeCase {
  std::string_view name;
  std::string_view bytes;
  std::string_view text;
  std::string_view label;
};

// A leading mark picks the encoding and is dropped from the text. Without one, valid UTF-8 stays
// as it is, and one invalid byte turns the whole input into windows-1252: C3 A9 E9 gives three
// characters, not two. After a UTF-8 mark, bad bytes become U+FFFD instead: E2 82 is one cut
// sequence and gives one, while F0 80 80 gives three because 80 cannot follow F0. With two marks
// the label names the first, but the text follows the second.
const DecodeCase kCases[] = {
    {"empty", ""sv, ""sv, "UTF-8"},
    {"only utf-8 mark", "\xEF\xBB\xBF"sv, ""sv, "UTF-8"},
    {"utf-8 mark then invalid",
     "\xEF\xBB\xBF"
     "a\xFF"sv,
     "a\uFFFD"sv, "UTF-8"},
    {"maximal subparts", "\xEF\xBB\xBF\xF0\x80\x80|\xE2\x82|\xED\xA0\x80|\xE2\x82"sv,
     "\uFFFD\uFFFD\uFFFD|\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD"sv, "UTF-8"},
    {"plain utf-8", "caf\xC3\xA9,\xF0\x9F\x98\x80"sv, "caf\xC3\xA9,\xF0\x9F\x98\x80"sv, "UTF-8"},
    {"one byte 0xE9", "\xE9"sv, "\xC3\xA9"sv, "windows-1252 (detected)"},
    {"1252 specials", "\x80\x81\x8D\x8F\x90\x9D\x9F\xA0\xFF"sv,
     "\u20AC\u0081\u008D\u008F\u0090\u009D\u0178\u00A0\u00FF"sv, "windows-1252 (detected)"},
    {"1252 valid prefix", "\xC3\xA9\xE9"sv, "\xC3\x83\xC2\xA9\xC3\xA9"sv, "windows-1252 (detected)"},
    {"utf-16le",
     "\xFF\xFE"
     "a\0\xE9\0"sv,
     "a\xC3\xA9"sv, "UTF-16LE"},
    {"utf-16be", "\xFE\xFF\0a\0\xE9"sv, "a\xC3\xA9"sv, "UTF-16BE"},
    {"utf-16le pair", "\xFF\xFE\x3D\xD8\x00\xDE"sv, "\xF0\x9F\x98\x80"sv, "UTF-16LE"},
    {"utf-16le odd byte",
     "\xFF\xFE"
     "a\0b"sv,
     "a\uFFFD"sv, "UTF-16LE"},
    {"utf-16le lone trail",
     "\xFF\xFE\x00\xDC"
     "a\0"sv,
     "\uFFFDa"sv, "UTF-16LE"},
    {"utf-16le lead then letter",
     "\xFF\xFE\x3D\xD8"
     "a\0"sv,
     "\uFFFDa"sv, "UTF-16LE"},
    {"utf-16le lead at end", "\xFF\xFE\x3D\xD8"sv, "\uFFFD"sv, "UTF-16LE"},
    {"utf-16le then utf-8 mark",
     "\xFF\xFE\xEF\xBB\xBF"
     "a"sv,
     "a"sv, "UTF-16LE"},
    {"utf-16le then be mark", "\xFF\xFE\xFE\xFF\0a"sv, "a"sv, "UTF-16LE"},
    {"utf-16 without mark is utf-8", "a\0b\0"sv, "a\0b\0"sv, "UTF-8"},
};

std::string drain(ByteReader& r, std::size_t cap) {
  std::string out, buf(cap, '\0');
  for (;;) {
    auto n = r.read(buf.data(), cap);
    EXPECT_TRUE(n) << (n ? "" : n.error());
    // Zero bytes means the end. A failed read ends the loop too, after the expectation above has
    // recorded it, and the text so far is returned.
    if (!n || *n == 0) return out;
    out.append(buf.data(), *n);
  }
}

}  // namespace

TEST(TextDecoding, BytesDecodeExactlyWithTheirLabel) {
  for (const auto& c : kCases) {
    auto d = decode_text(c.bytes);
    EXPECT_EQ(d.text, c.text) << c.name;
    EXPECT_EQ(d.encoding, c.label) << c.name;
  }
}

// Every case read from a file and streamed in odd-sized pieces gives the text of its bytes decoded in memory.
TEST(TextDecoding, StreamingReaderMatchesWholeFileDecoding) {
  kv::test::TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& c : kCases) files.emplace_back(std::string(c.name), std::string(c.bytes));
  // A two-byte character cut by the 8,192-byte probe boundary.
  files.emplace_back("cut at 8192", std::string(8191, 'a') + "\xC3\xA9" + "z");
  // A windows-1252 byte long after the first 8,192 bytes, after earlier non-ASCII text.
  files.emplace_back("late 1252", "x,\xC2\xA3\n" + std::string(20000, 'b') + "\xE9\n");
  // UTF-16 with characters spanning the decoder's buffer boundaries.
  std::string u16 = "\xFF\xFE";
  // Each turn adds six bytes, a surrogate pair and an "a", so the file has 30,002 bytes with its
  // mark. The literal is split before the "a" because it would otherwise be read as a further hex
  // digit of \xDE.
  for (int i = 0; i < 5000; ++i)
    u16 +=
        "\x3D\xD8\x00\xDE"
        "a"s +
        '\0';
  files.emplace_back("utf-16 large", u16);
  int i = 0;
  for (const auto& [name, bytes] : files) {
    // Files are numbered; the case names only label failures.
    auto path = dir / ("f" + std::to_string(i++));
    kv::test::write_file(path, bytes);
    const DecodedText whole = decode_text(bytes);
    // A cap of 1 splits every multi-byte character between reads, and 65,536 is larger than any of
    // these files. Each cap needs its own reader because drain uses it up.
    for (std::size_t cap : {1u, 7u, 65536u}) {
      auto r = open_transcoding_reader(path, kv::env::Env::posix());
      ASSERT_TRUE(r) << name;
      // The label is compared before anything is read, so the encoding must be settled on opening,
      // even when the deciding byte comes late.
      EXPECT_EQ((*r)->plan().label, whole.encoding) << name;
      EXPECT_EQ(drain(**r, cap), whole.text) << name << " cap " << cap;
    }
  }
}

TEST(TextDecoding, LateWindows1252ByteDecodesEveryByteThatWay) {
  kv::test::TempDir dir;
  auto path = dir / "late.csv";
  kv::test::write_file(path, std::string(9000, 'a') + "\xE9");
  auto r = open_transcoding_reader(path, kv::env::Env::posix());
  ASSERT_TRUE(r);
  std::string text = drain(**r, 4096);
  // The 9,000 ASCII letters decode one to one, so the text of the last byte starts at 9000.
  EXPECT_EQ(text.substr(9000), "\xC3\xA9");
  // EF BF BD is U+FFFD in UTF-8; finding none shows the late byte was not replaced as damaged
  // UTF-8.
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ((*r)->plan().label, "windows-1252 (detected)");
}

TEST(TextDecoding, MissingFileGivesTheFileSystemError) {
  kv::test::TempDir dir;
  // The failure must come from opening, not from a first read.
  auto r = open_transcoding_reader(dir.path() / "nope.csv", kv::env::Env::posix());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

// The encoding pass reads ranges of the file on several threads: the decision, the line feeds and
// the records are those of one pass, whatever the ranges cut (inside a sequence, on continuation
// bytes, on a line feed, between a CR and its LF, inside a quoted field) and however many threads
// read them.
TEST(TranscodingReader, RangedPassAgreesWithOnePass) {
  kv::test::TempDir dir;
  // Holds characters of one, two, three and four bytes in 18 bytes, so the small ranges below cut
  // inside each length.
  const std::string base = "h\n\xC3\xA9t\xC3\xA9\n\xE2\x82\xAC\xF0\x9F\x98\x80 x\n";
  // Eight line feeds but only four filled records: some feeds stand inside quoted fields or end
  // blank lines, which a range starting in mid-field cannot tell by itself.
  const std::string notes = "id,note\r\n1,\"a\r\n\r\nb\"\r\n\r\n2,\"\"\"c\"\"\nd\"\n3,e\n";
  const std::pair<const char*, std::string> cases[] = {
      {"valid, many ranges", base + base + base + base},
      {"quoted line breaks, blank lines and CR LF", notes + notes + notes},
      {"invalid at the end", base + base + "\xC3"},
      {"invalid in the middle", base + "\xE9" + base},
      {"four continuation bytes", base + "\xF0\x9F\x98\x80\x80" + base},
      {"no line feed at the end", base + "x"},
      {"empty", ""},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    const auto path = dir.path() / "r.csv";
    std::ofstream(path, std::ios::binary) << text;
    std::optional<RawLineFeeds> one;
    // The reference result, taken with the default thread count and range size.
    auto r1 = open_transcoding_reader(path, kv::env::Env::posix(), &one);
    ASSERT_TRUE(r1 && one);
    for (std::uint64_t range : {1u, 2u, 3u, 5u, 7u})
      for (unsigned threads : {1u, 3u}) {
        std::optional<RawLineFeeds> ranged;
        auto r = open_transcoding_reader(path, kv::env::Env::posix(), &ranged, threads, range);
        ASSERT_TRUE(r && ranged);
        EXPECT_EQ((*r)->plan().label, (*r1)->plan().label) << range << " " << threads;
        EXPECT_EQ(ranged->count, one->count);
        EXPECT_EQ(ranged->any, one->any);
        EXPECT_EQ(ranged->ends_with_feed, one->ends_with_feed);
        EXPECT_EQ(ranged->records, one->records);
        // Without the feeds wanted, the pass may stop early but decides alike.
        auto quick = open_transcoding_reader(path, kv::env::Env::posix(), nullptr, threads, range);
        ASSERT_TRUE(quick);
        EXPECT_EQ((*quick)->plan().label, (*r1)->plan().label);
      }
  }
}
