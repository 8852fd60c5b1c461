// The CSV and NDJSON row writers, from tables of cells to the bytes written.
#include <gtest/gtest.h>

#include "core/utf8.h"
#include "export/row_writers.h"
#include "export_test_support.h"

using namespace kv;
using namespace kv::exporter;
using records::ColumnType;

namespace {

// In the cases below `validity` 1 is written as valid true, 0 as valid false, and 2 goes with
// cells that have no verdict, the placeholders and blank tokens. The two `has_` flags decide
// whether the valid and placeholder fields exist at all.
ProtectedFlags flags(int valid_field, int placeholder_field, int is_placeholder, int validity) {
  ProtectedFlags f;
  f.has_valid_field = valid_field;
  f.has_placeholder_field = placeholder_field;
  f.is_placeholder = is_placeholder;
  f.validity = validity;
  return f;
}

// The valid number's expected line spells this text out, so the two change together.
const std::string kHash(64, 'a');

}  // namespace

TEST(CsvRowWriter, QuotingEmptyRecordsAndProtectedFields) {
  struct Case {
    const char* what;
    OutputRow row;
    const char* line;
  };
  // A protected cell spreads over several fields: a `HashedEncrypted` with both flags takes five
  // (hash, sealed text, token, valid, placeholder), so a placeholder is four empty fields and
  // "true". A `Hashed` without flags takes two, hence the single comma. A lone empty cell is
  // written as a pair of quotes, as the line would otherwise be blank; with two cells the comma
  // already shows the record.
  const Case cases[] = {
      {"comma, quote, CR and LF are quoted",
       {{"a", Plain{"x,y"}}, {"b", Plain{"say \"hi\""}}, {"c", Plain{"1\r\n2"}}},
       "\"x,y\",\"say \"\"hi\"\"\",\"1\r\n2\"\n"},
      {"blanks and numbers are not",
       {{"a", Plain{"  padded "}}, {"b", Plain{"007"}}, {"c", Text{""}}},
       "  padded ,007,\n"},
      {"one empty cell", {{"a", Plain{""}}}, "\"\"\n"},
      {"two empty cells", {{"a", Plain{""}}, {"b", Text{""}}}, ",\n"},
      {"nhs number placeholder", {{"n", HashedEncrypted{"", "", "", flags(1, 1, 1, 2), true}}}, ",,,,true\n"},
      {"valid nhs number",
       {{"n", HashedEncrypted{kHash, "SEALED", "ABCD-EFGH", flags(1, 1, 0, 1), false}}},
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa,SEALED,ABCD-EFGH,true,\n"},
      {"hashed token, blank", {{"t", Hashed{"", "", flags(0, 0, 0, 2), true}}}, ",\n"},
      {"generalised with sealed source",
       {{"d", GeneralisedEncrypted{"2024-01", "SEALED", false}}, {"p", Generalised{"SW1"}}},
       "2024-01,SEALED,SW1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own writer, because the first record fixes the field count and the cases
    // differ in theirs.
    fakes::MemorySink sink;
    CsvRowWriter w(sink);
    ASSERT_TRUE(w.write_row(c.row));
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(sink.bytes, c.line);
  }
}

// The header sets the count at two. A row of three is refused without leaving any bytes in the
// sink, and the writer still takes a fitting row afterwards.
TEST(CsvRowWriter, FirstRecordFixesTheFieldCount) {
  fakes::MemorySink sink;
  CsvRowWriter w(sink);
  std::vector<std::string> header{"a", "b"};
  ASSERT_TRUE(w.write_headers(header));
  auto r = w.write_row({{"a", Plain{"1"}}, {"b", Plain{"2"}}, {"c", Text{"3"}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to write row: ")) << r.error();
  EXPECT_TRUE(w.write_row({{"a", Plain{"1"}}, {"b", Plain{"2"}}}));
  EXPECT_EQ(sink.bytes, "a,b\n1,2\n");
}

TEST(NdjsonRowWriter, KeyOrderTypedValuesAndProtectedObjects) {
  struct Case {
    const char* what;
    OutputRow row;
    std::optional<std::string> locale;
    const char* line;
  };
  // A typed cell becomes a JSON value only when its text reads as that type: the integer "007"
  // gives 7, while "1.5" under the same type stays a string, as does "NaN", which JSON has no
  // number for. Without a locale 01/02/2024 is the first of February, with "mdy" the second of
  // January. Blank plain, token and generalised cells lose their key, but a placeholder keeps its
  // object with nulls. Keys sort by byte, so "B" comes before "a_1".
  const Case cases[] = {
      {"keys in byte order",
       {{"b", Plain{"1"}}, {"B", Plain{"2"}}, {"a_1", Plain{"3"}}},
       {},
       R"({"B":"2","a_1":"3","b":"1"})"},
      {"empty plain left out, empty text kept", {{"p", Plain{""}}, {"t", Text{""}}}, {}, R"({"t":""})"},
      {"all empty", {{"p", Plain{""}}}, {}, "{}"},
      {"integer",
       {{"i", Plain{"007", ColumnType::Integer}}, {"j", Plain{"1.5", ColumnType::Integer}}},
       {},
       R"({"i":7,"j":"1.5"})"},
      {"decimal",
       {{"d", Plain{"3", ColumnType::Decimal}}, {"n", Plain{"NaN", ColumnType::Decimal}}},
       {},
       R"({"d":3.0,"n":"NaN"})"},
      {"boolean",
       {{"a", Plain{"Yes", ColumnType::Boolean}}, {"b", Plain{"maybe", ColumnType::Boolean}}},
       {},
       R"({"a":true,"b":"maybe"})"},
      {"date, day first", {{"d", Plain{"01/02/2024", ColumnType::Date}}}, {}, R"({"d":"2024-02-01T00:00:00Z"})"},
      {"date, month first", {{"d", Plain{"01/02/2024", ColumnType::Date}}}, "mdy", R"({"d":"2024-01-02T00:00:00Z"})"},
      {"time", {{"t", Plain{"7:05", ColumnType::Time}}}, {}, R"({"t":"1900-01-01T07:05:00Z"})"},
      {"placeholder",
       {{"n", HashedEncrypted{"", "", "", flags(1, 1, 1, 2), true}}},
       {},
       R"({"n":{"anonymized":null,"encrypted":null,"hash":null,"placeholder":true}})"},
      {"hashed and valid",
       {{"n", HashedEncrypted{"h", "S", "T", flags(1, 1, 0, 0), false}}},
       {},
       R"({"n":{"anonymized":"T","encrypted":"S","hash":"h","valid":false}})"},
      {"anonymised placeholder",
       {{"n", Hashed{"", "", flags(0, 1, 1, 2), true}}},
       {},
       R"({"n":{"anonymized":null,"hash":null,"placeholder":true}})"},
      {"blank token left out", {{"t", Hashed{"", "", flags(0, 0, 0, 2), true}}}, {}, "{}"},
      {"generalised",
       {{"g", Generalised{"SW1"}}, {"h", GeneralisedEncrypted{"2024", "S"}}, {"e", Generalised{"", true}}},
       {},
       R"({"g":{"anonymized":"SW1"},"h":{"anonymized":"2024","encrypted":"S"}})"},
      {"later cell of one name wins", {{"x", Plain{"1"}}, {"x", Text{"2"}}}, {}, R"({"x":"2"})"},
      {"control characters escaped", {{"s", Plain{"a\"\\\n\x01"}}}, {}, R"({"s":"a\"\\\n\u0001"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::MemorySink sink;
    NdjsonRowWriter w(sink, c.locale);
    ASSERT_TRUE(w.write_row(c.row));
    EXPECT_EQ(sink.bytes, std::string(c.line) + "\n");
  }
}

// The writers' wide scans against a byte-at-a-time reading of the same rules: each special byte,
// a multi-byte UTF-8 character (whole, cut short, or stray continuation bytes) and a clean run
// placed at every offset of texts around the 4-, 8- and 16-byte groups, as plain, generalised and
// text cells; numbers under the text type stay strings.
TEST(RowWriters, WideScansMatchByteRules) {
  // Builds the expected JSON string one byte at a time, with none of the grouping under test. It
  // shares only the UTF-8 sequence check with the program's code.
  auto json_reference = [](std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        // A length of zero means no whole character starts here. Then just one byte is replaced by
        // U+FFFD and the reading goes on at the next, so the cut-short pair E2 82 gives two
        // replacement characters.
        if (std::size_t n = utf8::sequence(s, i)) {
          out.append(s.substr(i, n));
          i += n;
        } else {
          out += "\xEF\xBF\xBD";
          ++i;
        }
        // The index has already moved past the character, so the step at the end of the loop must
        // be skipped.
        continue;
      }
      static const char* hex = "0123456789abcdef";
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20)
            out += std::string("\\u00") + hex[c >> 4] + hex[c & 15];
          else
            out += static_cast<char>(c);
      }
      ++i;
    }
    return out + "\"";
  };
  // Only a comma, a quote, CR or LF brings quotes, and inside them only the quote is doubled, so
  // two quotes alone become six. Other bytes, broken UTF-8 among them, are copied unchanged.
  auto csv_reference = [](std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  };
  // The last two look like numbers. At size 0 they are the whole text, which must still be written
  // as a JSON string.
  const std::string inserts[] = {"\"",       "\\",   "\n",   "\r",       "\t",           "\x01",
                                 "\x1f",     "\x7f", ",",    "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                 "\xe2\x82", "\x80", "\xff", "\"\"",     "\r\n",         "0",
                                 "-12.5e3"};
  for (std::size_t size : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33})
    for (std::size_t at = 0; at <= size; ++at)
      for (const auto& ins : inserts) {
        std::string text(size, 'k');
        text.insert(at, ins);
        // The CSV keeps this order of cells, while the JSON line expected below has the keys
        // sorted: g, n, p, t.
        const OutputRow row = {{"p", Plain{text}}, {"g", Generalised{text}}, {"t", Text{text}}, {"n", Plain{"007"}}};
        fakes::MemorySink csv_sink, nd_sink;
        CsvRowWriter csv(csv_sink);
        NdjsonRowWriter nd(nd_sink, std::nullopt);
        ASSERT_TRUE(csv.write_row(row));
        ASSERT_TRUE(nd.write_row(row));
        const std::string q = json_reference(text), f = csv_reference(text);
        // ASSERT ends the test at the first mismatch, and the size, offset and insert printed with
        // it are enough to build that text again.
        ASSERT_EQ(nd_sink.bytes, "{\"g\":{\"anonymized\":" + q + "},\"n\":\"007\",\"p\":" + q + ",\"t\":" + q + "}\n")
            << size << " " << at << " " << ins;
        ASSERT_EQ(csv_sink.bytes, f + "," + f + "," + f + ",007\n") << size << " " << at << " " << ins;
      }
}
