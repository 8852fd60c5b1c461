// The one output cell model: the CSV fields and NDJSON members of protected values (sealed texts
// checked by opening them), typed plain values, worksheet texts, and the database row blocks,
// whose whole blocks hold the same bytes as the file rows written one by one.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

#include "core/json.h"
#include "core/record.h"
#include "crypto/encoding.h"
#include "crypto/keyed_hash.h"
#include "export/export_engine.h"
#include "export/output_cells.h"
#include "export_test_support.h"
#include "filter/header_index.h"
#include "sources/csv/csv_reader.h"
#include "support/hex_text.h"

namespace kv::exporter {
namespace {

using fakes::MemorySink;
using fakes::MemorySource;
using records::ColumnType;

// The span only looks at the characters and owns nothing, so the text must outlive it; the callers
// here pass string literals.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The config goes through the JSON parser, so it is filled the way a parsed one is. Name and
// pattern are pasted in unescaped and must hold no quote or backslash. Import and anonymise are
// always on; a test that wants a plain column switches the flags off afterwards.
records::ColumnConfig column(const std::string& name, const std::string& pattern, bool pseudonymise) {
  auto v =
      json::parse(R"({"name":")" + name + R"(","should_import":true,"should_pseudonymize":)" +
                  (pseudonymise ? "true" : "false") + R"(,"should_anonymize":true,"anon_pattern":")" + pattern + "\"}");
  auto c = rec::from_value<records::ColumnConfig>(*v);
  EXPECT_TRUE(c);
  return *c;
}

class OutputCells : public ::testing::Test {
 protected:
  // Fixed keys make hashes and tokens repeat from run to run, which the pinned digests below
  // depend on. Only the sealed texts differ between runs.
  OutputCells() : p(protect::build_pseudonymiser(bytes("pseudo-key-pseudo-key-pseudo-key"), bytes("anon-key"))) {
    // AES-256 takes a key of exactly 32 bytes.
    std::vector<std::uint8_t> k(32, 0x42);
    cipher = std::make_unique<crypto::CellCipher>(*crypto::new_aes256_cipher(k));
  }
  // The token is worked out from the hash, not from the value, so an expected token needs a hash
  // first.
  static std::string token_of(std::string_view hash) {
    std::string token;
    protect::pseudonym_token(hash, token);
    return token;
  }
  // Asks the protect layer directly, with the same keys, for the hash that a cell should carry.
  // The writers' output is then compared with that answer instead of a literal.
  std::string hash_of(const records::ColumnConfig& c, std::string_view v) {
    protect::ProtectedValue pv;
    EXPECT_TRUE(protect::pseudonymise_value(c, v, p, pv));
    return pv.hash;
  }
  // A text that cannot be opened comes back as a marker, so the comparison fails with something
  // readable instead of reading an empty optional.
  std::string open(std::string_view sealed) { return crypto::decrypt_text(*cipher, sealed).value_or("<unopened>"); }

  // The CSV fields and the NDJSON object of one protected cell.
  std::pair<std::vector<std::string>, std::string> both(const records::ColumnConfig& c, std::string_view v, bool enc) {
    // The value is built once and the same row goes to both writers, so a difference between the
    // formats comes from the writers and not from a second protection of the cell.
    OutputValue value;
    EXPECT_TRUE(protected_output_value_into(c, v, enc, p, cipher.get(), std::nullopt, value));
    OutputRow row{{c.effective_name(), value}};
    // The CSV fields as the row writer writes them, read back by the CSV reader.
    MemorySink line;
    CsvRowWriter csv(line);
    EXPECT_TRUE(csv.write_row(row));
    EXPECT_TRUE(csv.finish());
    // The sink holds one data line and nothing else; with headers on, that line would be taken as
    // the header. Reading it back also undoes the quoting, so tests compare bare fields.
    sources::CsvReader reader(line.bytes, sources::CsvOptions{.has_headers = false});
    sources::CsvRecord record;
    // A read error and an early end of input both become false here, and the raw line is printed.
    EXPECT_TRUE(reader.read_record(record).value_or(false)) << line.bytes;
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < record.size(); ++i) fields.emplace_back(record[i]);
    // The NDJSON object as the row writer writes it, without its line feed.
    MemorySink object;
    NdjsonRowWriter ndjson(object, std::nullopt);
    EXPECT_TRUE(ndjson.write_row(row));
    EXPECT_TRUE(ndjson.finish());
    // Checked before the cut below, which drops the last byte whatever it is.
    EXPECT_TRUE(object.bytes.ends_with('\n'));
    return {fields, object.bytes.substr(0, object.bytes.size() - 1)};
  }

  protect::Pseudonymiser p;
  // The fixture owns the cipher and lends it out as a raw pointer; a null pointer in its place
  // means that no encryption is configured.
  std::unique_ptr<crypto::CellCipher> cipher;
};

TEST_F(OutputCells, NhsNumberOutcomes) {
  const auto nhs = column("nhs", "nhs_number", true);
  // The first number passes the modulus 11 check: 4 x 10 = 40, 40 mod 11 = 7, and 11 - 7 = 4 is
  // its last digit. The second ends in 5 and fails, yet it is still hashed, sealed and given a
  // token; only the valid flag changes.
  for (auto [value, valid] : {std::pair{"4000000004", "true"}, std::pair{"4000000005", "false"}}) {
    auto [csv, nd] = both(nhs, value, true);
    const std::string h = hash_of(nhs, value), token = token_of(h);
    ASSERT_EQ(csv.size(), 5u);
    EXPECT_EQ(open(csv[1]), value);
    // The fields are hash, sealed text, token, valid, placeholder. The sealed text cannot be
    // predicted, so it is compared with itself here, and the line above proves what it holds.
    EXPECT_EQ(csv, (std::vector<std::string>{h, csv[1], token, valid, ""}));
    auto sealed = json::parse(nd)->find("nhs")->find("encrypted")->as_string();
    EXPECT_EQ(open(sealed), value);
    // The members stand in name order, unlike the CSV fields, and the placeholder member is
    // missing when the value is not one.
    EXPECT_EQ(nd, R"({"nhs":{"anonymized":")" + token + R"(","encrypted":")" + sealed + R"(","hash":")" + h +
                      R"(","valid":)" + valid + "}}");
  }
  // A placeholder yields no hash, token or sealed text. CSV marks it in the fifth field only;
  // NDJSON writes the three values as null, adds the placeholder flag and leaves out valid.
  auto [pc, pn] = both(nhs, "0000000000", true);
  EXPECT_EQ(pc, (std::vector<std::string>{"", "", "", "", "true"}));
  EXPECT_EQ(pn, R"({"nhs":{"anonymized":null,"encrypted":null,"hash":null,"placeholder":true}})");
  // Spaces alone count as blank. CSV still writes all five empty fields, which keeps later columns
  // in place, while NDJSON drops the key.
  for (auto blank : {"", "   "}) {
    auto [bc, bn] = both(nhs, blank, true);
    EXPECT_EQ(bc, (std::vector<std::string>(5, "")));
    EXPECT_EQ(bn, "{}");
  }
}

TEST_F(OutputCells, AnonymisedOnlyAndGeneralisedColumns) {
  // With no pseudonymising, the sealed field is gone from the CSV and the encrypted member from
  // the JSON, so the column takes three fields instead of five.
  const auto pid = column("pid", "patient_id", false);
  auto [hc, hn] = both(pid, "P123", false);
  const std::string h = hash_of(pid, "P123");
  EXPECT_EQ(hc, (std::vector<std::string>{h, token_of(h), ""}));
  EXPECT_EQ(hn, R"({"pid":{"anonymized":")" + token_of(h) + R"(","hash":")" + h + "\"}}");

  // A postcode is generalised instead of hashed, so there are just two fields: the first half in
  // capitals and the sealed text. What is sealed is the input as it came, in lower case and with
  // its space.
  const auto pc = column("pc", "postcode", true);
  auto [c1, n1] = both(pc, "sw1a 1aa", true);
  ASSERT_EQ(c1.size(), 2u);
  EXPECT_EQ(c1[0], "SW1A");
  EXPECT_EQ(open(c1[1]), "sw1a 1aa");
  auto s1 = json::parse(n1)->find("pc")->find("encrypted")->as_string();
  EXPECT_EQ(open(s1), "sw1a 1aa");
  EXPECT_EQ(n1, R"({"pc":{"anonymized":"SW1A","encrypted":")" + s1 + "\"}}");
  // A text that is no postcode generalises to the empty string, but the original is still sealed.
  // NDJSON writes that empty string, not null; only the start is compared because the sealed part
  // varies.
  auto [c2, n2] = both(pc, "ZZZ", true);
  EXPECT_EQ(c2[0], "");
  EXPECT_EQ(open(c2[1]), "ZZZ");
  EXPECT_TRUE(n2.starts_with(R"({"pc":{"anonymized":"","encrypted":")"));
  auto [c3, n3] = both(pc, "", true);
  EXPECT_EQ(c3, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(n3, "{}");
}

// Generated rows of every kind of cell, written by both writers: hashes, tokens, flags, quoting,
// escapes and typed values are pinned byte for byte; each sealed text is opened and stands in the
// pinned text as what it holds (its nonce is random).
TEST_F(OutputCells, GeneratedRowsWriteThePinnedBytes) {
  using Pool = std::vector<const char*>;
  // The standard fixes the numbers mt19937 gives for a seed but not those of the distributions,
  // hence the plain remainder. All draws share one sequence: adding, removing or reordering a draw
  // or a pool entry changes later rows and both digests.
  auto pick = [rng = std::mt19937(35)](const Pool& pool) mutable { return pool[rng() % pool.size()]; };
  const auto nhs = column("nhs", "nhs_number", true), pid = column("pid", "patient_id", false),
             pc = column("pc", "postcode", true), day = column("day", "date", false);
  std::string csv_bytes, ndjson_bytes;
  {
    fakes::MemorySink csv_sink, nd_sink;
    CsvRowWriter csv(csv_sink);
    NdjsonRowWriter nd(nd_sink, std::nullopt);
    // Keyed by the addresses of the four configs above, which stay put for the whole loop.
    // Anything left over from an earlier outcome, such as a placeholder flag on a now blank cell,
    // would show in the pinned bytes.
    std::map<const records::ColumnConfig*, OutputValue> kept_cells;
    for (int i = 0; i < 400; ++i) {
      OutputRow row;
      // The pool itself is a temporary, but the pointers picked from it are to literals and stay
      // valid. The accented word is split into pieces because a hex escape takes in all hex digits
      // that follow: the c after \xaf and the d after \xb6 would be swallowed.
      row.push_back({"s", Plain{pick(Pool{"", "plain", "a,b", "say \"hi\"", "two\nlines", "cr\r", "  padded ",
                                          "\xc3\xbcn\xc3\xaf"
                                          "c\xc3\xb6"
                                          "de",
                                          "\x01ctl\x7f", "tab\there", "back\\slash", "\"", ",",
                                          "a longer text of forty characters, quoted\""})}});
      // 9223372036854775807 is the largest signed 64-bit integer, and the entry after it is one
      // too many.
      row.push_back(
          {"i", Plain{pick(Pool{"", "42", "+7", "007", "-0", "1.5", "9223372036854775807", "9223372036854775808", "x"}),
                      ColumnType::Integer}});
      // Near 123456789012345678 neighbouring doubles lie 16 apart and this number is not a
      // multiple of 16, so a double cannot hold it exactly.
      row.push_back(
          {"d", Plain{pick(Pool{"", "1.50", "2", "NaN", "1e21", "-0.0", "abc", "1e-7", "123456789012345678", "0.1"}),
                      ColumnType::Decimal}});
      row.push_back({"b", Plain{pick(Pool{"", "Yes", "n", "TRUE", "0", "maybe"}), ColumnType::Boolean}});
      row.push_back({"dt", Plain{pick(Pool{"", "15/01/2024", "2024-01-15", "01.02.2024", "x"}), ColumnType::Date}});
      row.push_back(
          {"dtt", Plain{pick(Pool{"", "2024-01-15T10:30:00+01:00", "15/01/2024 10:30:00", "2024-01-15 10:30:00", "y"}),
                        ColumnType::Datetime}});
      row.push_back({"t", Plain{pick(Pool{"", "10:30", "7:05:09", "25:00"}), ColumnType::Time}});
      // The nhs and postcode cells are sealed, the other two are not. Two of the nhs entries spell
      // the same ten digits, one with a prefix and spaces and one with hyphens.
      for (auto [c, enc, values] : {std::tuple{&nhs, true,
                                               Pool{"4000000004", "4000000005", "0000000000", "9999999999",
                                                    "1111111111", "", "  ", "NHS 943 476 5919", "943-476-5919", "abc"}},
                                    std::tuple{&pid, false, Pool{"P123", "p 123", "", "XX", "AAAA", "Q,1"}},
                                    std::tuple{&pc, true, Pool{"sw1a 1aa", "ZZZ", "", "M1 1AE"}},
                                    std::tuple{&day, false, Pool{"2024-01-15", "15/01/2024", "", "soon"}}}) {
        // Each column's cell is rebuilt over the one of the row before (of whatever outcome).
        OutputValue& kept = kept_cells[c];
        auto v = protected_output_value_into(*c, pick(values), enc, p, cipher.get(), std::nullopt, kept);
        ASSERT_TRUE(v) << v.error();
        row.push_back({c->effective_name(), kept});
      }
      row.push_back({"site", Text{pick(Pool{"north, site", "", "south"})}});
      ASSERT_TRUE(csv.write_row(row));
      ASSERT_TRUE(nd.write_row(row));
    }
    csv_bytes = csv_sink.bytes;
    ndjson_bytes = nd_sink.bytes;
  }
  // Each comma-separated piece (CSV) or "encrypted" member (NDJSON) that opens stands as its text.
  auto opened = [&](std::string_view piece) -> std::optional<std::string> {
    // Most pieces are ordinary text; the look of a piece is tested first, and one that then fails
    // to open is also left as it stands.
    if (!crypto::looks_sealed(piece)) return std::nullopt;
    auto text = crypto::decrypt_text(*cipher, piece);
    if (!text) return std::nullopt;
    return "{sealed " + *text + "}";
  };
  std::string csv_pinned, nd_pinned;
  std::size_t sealed = 0;
  // The split ignores quoting: "a,b" becomes the pieces "a and b", which does no harm because
  // pieces and separators go back unchanged. The search result is capped at the size, so the piece
  // after the last separator is handled too, and stepping past it ends the loop.
  for (std::size_t at = 0; at <= csv_bytes.size();) {
    const std::size_t comma = std::min(csv_bytes.find_first_of(",\n", at), csv_bytes.size());
    const std::string_view piece = std::string_view(csv_bytes).substr(at, comma - at);
    auto o = opened(piece);
    sealed += o.has_value();
    csv_pinned += o ? *o : std::string(piece);
    if (comma < csv_bytes.size()) csv_pinned += csv_bytes[comma];
    at = comma + 1;
  }
  constexpr std::string_view kSealedKey = "\"encrypted\":\"";
  // Only a quoted member matches the key, so an encrypted null is passed over. After each match
  // the position rests on the closing quote, which is then copied along with the next stretch.
  for (std::size_t at = 0;;) {
    const std::size_t key = ndjson_bytes.find(kSealedKey, at);
    if (key == std::string::npos) {
      nd_pinned += ndjson_bytes.substr(at);
      break;
    }
    const std::size_t from = key + kSealedKey.size(), to = ndjson_bytes.find('"', from);
    auto o = opened(std::string_view(ndjson_bytes).substr(from, to - from));
    // Stricter than the CSV pass: a quoted encrypted member has to open, whereas a CSV piece may
    // be anything.
    ASSERT_TRUE(o) << ndjson_bytes.substr(from, to - from);
    nd_pinned += ndjson_bytes.substr(at, from - at) + *o;
    at = to;
  }
  // Guards against a pass that opens hardly anything. Three of the four postcode entries are
  // sealed, so that column alone should give about 300 in 400 rows.
  EXPECT_GT(sealed, 200u);
  // A digest keeps the expected text short, but a mismatch does not tell where the bytes differ;
  // to find out, compare the pinned texts themselves.
  const crypto::KeyedHash digest(bytes("pinned"));
  EXPECT_EQ(test::hex(digest.mac(csv_pinned)), "1d59efd940c9c7c47ca6af699fa1301f44414488b2748fb9fa708b83cf6e86a1");
  // (A decimal NaN is the member "NaN", no longer left out.)
  EXPECT_EQ(test::hex(digest.mac(nd_pinned)), "6a148c9cf752867e6bc7c2af6f3ef1df7f89cd021880c5df23742570bf9704e0");
}

TEST(PlainValues, JsonValueForColumn) {
  struct Case {
    ColumnType type;
    const char* text;
    const char* json;  // "absent" for null
  };
  // A number becomes a JSON number only if nothing is lost. 9007199254740993 is 2^53 + 1, which a
  // double cannot hold, and 1e400 is beyond its range, so both stay texts. A text that does not
  // fit its column type is likewise kept as a string, and a date and time with a fraction but no
  // zone stays as written.
  const Case cases[] = {
      {ColumnType::Integer, "42", "42"},
      {ColumnType::Integer, "+42", "42"},
      {ColumnType::Integer, "4.0", "\"4.0\""},
      {ColumnType::Integer, "9223372036854775808", "\"9223372036854775808\""},
      {ColumnType::Integer, "-", "\"-\""},
      {ColumnType::Decimal, "1.50", "1.5"},
      {ColumnType::Decimal, "2", "2.0"},
      {ColumnType::Decimal, "abc", "\"abc\""},
      {ColumnType::Decimal, "1e21", "1e21"},
      {ColumnType::Decimal, "1e400", "\"1e400\""},
      // A value that is there is written: not-a-number and the infinities, which JSON has no
      // number for, as their texts.
      {ColumnType::Decimal, "NaN", "\"NaN\""},
      {ColumnType::Decimal, "nan", "\"NaN\""},
      {ColumnType::Decimal, "-Infinity", "\"-Infinity\""},
      {ColumnType::Decimal, "inf", "\"Infinity\""},
      {ColumnType::Decimal, "+Infinity", "\"Infinity\""},
      {ColumnType::Decimal, "-inf", "\"-Infinity\""},
      {ColumnType::Decimal, "9007199254740993", "\"9007199254740993\""},
      {ColumnType::Decimal, "0.1000000000000000055511", "\"0.1000000000000000055511\""},
      {ColumnType::Decimal, "-0.000", "-0.0"},
      {ColumnType::Boolean, "Yes", "true"},
      {ColumnType::Boolean, "N", "false"},
      {ColumnType::Boolean, "maybe", "\"maybe\""},
      {ColumnType::Boolean, " true", "\" true\""},
      {ColumnType::Date, "15/01/2024", "\"2024-01-15T00:00:00Z\""},
      {ColumnType::Datetime, "2024-01-15T10:30:00+01:00", "\"2024-01-15T09:30:00Z\""},
      {ColumnType::Datetime, "15/01/2024 10:30:00", "\"2024-01-15T10:30:00Z\""},
      {ColumnType::Datetime, "2024-01-15T10:30:00.5", "\"2024-01-15T10:30:00.5\""},
      // The fraction of a second stays, in steps of three digits; a whole second is written as before.
      {ColumnType::Datetime, "2024-01-15T10:30:00.5+01:00", "\"2024-01-15T09:30:00.500Z\""},
      {ColumnType::Datetime, "2024-01-01T10:00:00.123456Z", "\"2024-01-01T10:00:00.123456Z\""},
      {ColumnType::Datetime, "2024-01-01T10:00:00.1234567Z", "\"2024-01-01T10:00:00.123456700Z\""},
      {ColumnType::Datetime, "2024-01-15T10:30:00.25+0100", "\"2024-01-15T09:30:00.250Z\""},
      {ColumnType::Datetime, "2024-01-15 10:30:00.000+00:00", "\"2024-01-15T10:30:00Z\""},
      {ColumnType::Datetime, "2024-01-01T10:00:00.1234567890Z", "\"2024-01-01T10:00:00.123456789Z\""},
      {ColumnType::Datetime, "2024-01-01T10:00:00.1234567891Z",
       "\"2024-01-01T10:00:00.1234567891Z\""},  // finer than nanoseconds
      {ColumnType::Datetime, "1900-01-01T10:00:00.250Z", "\"1900-01-01T10:00:00.250Z\""},
      {ColumnType::Time, "10:30", "\"1900-01-01T10:30:00Z\""},
      {ColumnType::Time, "10:30:15.5", "\"10:30:15.5\""},
      {ColumnType::String, "", "absent"},
      {ColumnType::Integer, "", "absent"},
      {ColumnType::Email, " a ", "\" a \""},
  };
  for (const auto& c : cases) {
    // Written straight onto a line.
    std::string line = "{";
    // The call appends to the line and returns whether it wrote. When it returns false the line
    // must still be just the opening brace; anything else is reported as partly written, since a
    // caller going on with that line would produce broken JSON.
    const bool written = json_value_for_column(line, c.type, c.text, std::nullopt);
    EXPECT_EQ(written ? line.substr(1) : (line == "{" ? "absent" : "<partly written>"), c.json) << c.text;
  }
}

// An NDJSON line tells '' from NULL where the source does: a database's empty text (the empty
// value) is written "", under any column type; an empty text that is no value (NULL, a file's empty
// field) leaves its key out. A CSV field is empty either way.
TEST(PlainValues, EmptyValueBesideNoValue) {
  fakes::MemorySink nd_sink, csv_sink;
  NdjsonRowWriter nd(nd_sink, std::nullopt);
  CsvRowWriter csv(csv_sink);
  const std::string empty_of_a_file;
  OutputRow row;
  row.push_back({"a", Plain{empty_value()}});
  row.push_back({"b", Plain{empty_of_a_file}});
  row.push_back({"c", Plain{empty_value(), ColumnType::Integer}});
  // Like the std::string above, this view is empty but its pointer is not null, and it still
  // counts as no value. Only empty_value() marks a text that is present and empty.
  row.push_back({"d", Plain{std::string_view(""), ColumnType::Decimal}});
  row.push_back({"e", Plain{"x"}});
  ASSERT_TRUE(nd.write_row(row));
  ASSERT_TRUE(csv.write_row(row));
  ASSERT_TRUE(nd.finish());
  ASSERT_TRUE(csv.finish());
  EXPECT_EQ(nd_sink.bytes, R"({"a":"","c":"","e":"x"})"
                           "\n");
  // Five cells give four commas, so the columns stay aligned although two of the keys are missing
  // from the JSON line.
  EXPECT_EQ(csv_sink.bytes, ",,,,x\n");
}

TEST(PlainValues, WorksheetCellTexts) {
  using workbook::Cell;
  // Dates are day counts with the time as a fraction: 45306 is 15 January 2024 and .5 is noon. The
  // fraction .99999999 is 86399.999 seconds, which rounds to the full day and carries into the
  // next date. Whole floats lose their decimal point.
  const std::pair<Cell, const char*> cases[] = {
      {Cell::make_float(3.0), "3"},
      {Cell::make_float(0.1), "0.1"},
      {Cell::make_float(-7.0), "-7"},
      {Cell::make_bool(true), "true"},
      {Cell::make_error("#DIV/0!"), "Error"},
      {Cell::make_datetime(45306.5), "2024-01-15T12:00:00Z"},
      {Cell::make_datetime(45306.99999999), "2024-01-16T00:00:00Z"},
      {Cell::empty(), ""},
      {Cell::make_text("x"), "x"},
  };
  for (const auto& [cell, text] : cases) EXPECT_EQ(excel_cell_text(cell), text) << text;
}

TEST_F(OutputCells, MissingCipherFailsTheCell) {
  OutputValue cell;
  // Sealing is asked for with a null cipher. The cell must fail as a whole instead of going out
  // with its hash and token but no sealed text.
  auto v = protected_output_value_into(column("nhs", "nhs_number", true), "4000000004", true, p, nullptr, std::nullopt,
                                       cell);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(),
            "Encryption is required but not configured. Cannot generate encrypted value without a valid "
            "encryption key.");
}

// A plan over the source header "id,nhs,day" with a plain and a sealed column.
struct BlockSetup {
  std::vector<records::ColumnConfig> columns{column("id", "token", false), column("nhs", "nhs_number", true)};
  // No column config names day, so it is read but never written.
  std::vector<std::string> header{"id", "nhs", "day"};
  // Members are initialised in the order they are declared, so the header has to stay above the
  // index built from it.
  filter::ColumnIndex index = filter::source_header_names(header);
  std::optional<records::RowFilter> no_filter;
  // Adds a constant last field to each row.
  std::optional<std::vector<records::InjectedColumn>> injected{{{"site", "north"}}};
  // The helper always turns anonymising on, so it is switched off here to let id through as plain
  // text.
  BlockSetup() { columns[0].should_anonymize = columns[0].should_pseudonymize = false; }
  ColumnPlan plan() const { return plan_columns(columns, index, no_filter, false, injected, OutputKind::Csv); }
};

// The database export's rows, a block at a time: the row stage under its rules, over a sink
// that counts and can refuse writes.
struct BlockRun {
  // Counts are there on failure as well, inside the error, and the bytes are whatever the sink had
  // taken by then.
  std::expected<RowLoopCounts, RowLoopError> counts;
  std::string bytes;
};
BlockRun run_blocks(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                    std::span<const records::ColumnConfig> columns, const protect::Pseudonymiser& p,
                    const crypto::CellCipher* cipher, bool ndjson, bool database,
                    const std::optional<records::RowFilter>& filter = std::nullopt,
                    const std::optional<std::vector<records::InjectedColumn>>& injected = std::nullopt,
                    int fail_write = 0) {
  MemorySink sink;
  // The number says which write is refused, counting from one; zero refuses none.
  sink.fail_write = fail_write;
  CsvRowWriter csv(sink);
  NdjsonRowWriter nd(sink, std::nullopt);
  // The two writers are different types with no common one between them, so one side has to be
  // cast to the base for the conditional to compile.
  RowWriter& writer = ndjson ? static_cast<RowWriter&>(nd) : csv;
  MemorySource source(header, rows);
  const std::optional<std::string> no_locale;
  ExportRowContext ctx{source, writer, columns, false, filter, p, cipher, no_locale, injected, 0, {}};
  // Small blocks and two threads make a few dozen rows span several blocks, so a mistake in block
  // order would show.
  ctx.block_rows = 32;
  ctx.threads = 2;
  ctx.kind = ndjson ? OutputKind::Ndjson : OutputKind::Csv;
  // Without the database rules the context keeps its defaults, which write row by row.
  if (database)
    ctx.rules =
        database_kind(database::Engine::Postgres, ndjson ? OutputFormat::Ndjson : OutputFormat::Csv, "postgresql", 32)
            .rows;
  // The same sink the writers were given, so the bytes land in one place whichever way the rows
  // are written.
  ctx.out = &sink;
  BlockRun r{stream_export_rows(ctx), {}};
  r.bytes = sink.bytes;
  return r;
}

TEST_F(OutputCells, ABlockWritesWhatTheFileRowLoopWrites) {
  BlockSetup s;
  std::vector<std::vector<std::string>> rows;
  // Every seventh row, beginning with row 0, has a blank nhs value, so blank and filled cells are
  // mixed within a block. With blocks of 32, the 300 rows make nine full ones and a last one of
  // 12.
  for (int i = 0; i < 300; ++i) rows.push_back({std::to_string(i), i % 7 ? "4000000004" : "", "d"});
  // (unsealed: the comparison must not depend on the random nonces)
  for (auto& c : s.columns) c.should_pseudonymize = false;
  for (bool ndjson : {false, true}) {
    SCOPED_TRACE(ndjson ? "ndjson" : "csv");
    // The file export's row by row writes and the database export's whole blocks over the same rows.
    const auto file = run_blocks(s.header, rows, s.columns, p, nullptr, ndjson, false, s.no_filter, s.injected);
    const auto blocks = run_blocks(s.header, rows, s.columns, p, nullptr, ndjson, true, s.no_filter, s.injected);
    ASSERT_TRUE(file.counts && blocks.counts);
    EXPECT_EQ(blocks.counts->rows_written, rows.size());
    EXPECT_EQ(blocks.counts->rows_processed, rows.size());
    EXPECT_EQ(blocks.bytes, file.bytes);
  }
}

TEST_F(OutputCells, ABlockWithAFailingRowWritesNothing) {
  BlockSetup s;
  std::vector<std::vector<std::string>> rows;
  // Blank nhs values need no sealing, so these rows pass without a cipher. The 50 rows form one
  // block of 32 and one of 18, and row 37 falls in the second.
  for (int i = 0; i < 50; ++i) rows.push_back({std::to_string(i), "", "d"});
  rows[37][1] = "4000000004";  // needs sealing, and there is no cipher
  auto r = run_blocks(s.header, rows, s.columns, p, nullptr, false, true, s.no_filter, s.injected);
  ASSERT_FALSE(r.counts);
  EXPECT_EQ(r.counts.error().text,
            "Encryption is required but not configured. Cannot generate encrypted value without a valid "
            "encryption key.");
  // The block before the failing one is written and counted; nothing of the failing block is.
  EXPECT_EQ(r.counts.error().counts.rows_written, 32u);
  EXPECT_EQ(r.counts.error().counts.rows_processed, 32u);
  EXPECT_EQ(std::count(r.bytes.begin(), r.bytes.end(), '\n'), 32);

  // With the cipher every block is written in row order; a failing write ends the export.
  r = run_blocks(s.header, rows, s.columns, p, cipher.get(), false, true, s.no_filter, s.injected);
  ASSERT_TRUE(r.counts) << r.counts.error().text;
  EXPECT_EQ(r.counts->rows_written, 50u);
  std::vector<std::string> ids;
  // Takes the text before the first comma of each line. It relies on the closing line feed: the
  // last search finds the final byte, and one more equals the size, which ends the loop.
  for (std::size_t at = 0; at < r.bytes.size(); at = r.bytes.find('\n', at) + 1)
    ids.push_back(r.bytes.substr(at, r.bytes.find(',', at) - at));
  ASSERT_EQ(ids.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ids[i], std::to_string(i));
  // The line feed in the search text keeps 37 from matching inside another field; adding one steps
  // over it to the start of the row.
  const std::size_t line = r.bytes.find("\n37,") + 1;
  std::vector<std::string> fields;
  for (std::size_t at = line, end = r.bytes.find('\n', line); at <= end;) {
    std::size_t comma = std::min(r.bytes.find(',', at), end);
    fields.push_back(r.bytes.substr(at, comma - at));
    at = comma + 1;
  }
  ASSERT_EQ(fields.size(), 7u);  // id; the nhs hash, sealed value, token, valid, placeholder; site
  EXPECT_EQ(open(fields[2]), "4000000004");

  // A block goes out as a single write, so refusing the second write leaves exactly the 32 rows of
  // the first block counted.
  r = run_blocks(s.header, rows, s.columns, p, cipher.get(), false, true, s.no_filter, s.injected, 2);
  ASSERT_FALSE(r.counts);
  EXPECT_EQ(r.counts.error().text, "Failed to write record: disk full");
  EXPECT_EQ(r.counts.error().counts.rows_written, 32u);
}

TEST_F(OutputCells, PeriodSetsRepeatTheRow) {
  records::RowFilter f;
  records::PeriodFilter period;
  period.mode = records::PeriodMode::Range;
  period.start_column = "start";
  period.end_column = "end";
  // One row is to become one row for each day it covers, instead of being kept or dropped as a
  // whole.
  period.expand_daily = true;
  period.period_start = "2024-01-01";
  period.period_end = "2024-01-31 23:59:59";
  f.period = period;
  const std::optional<records::RowFilter> filter = f;
  const std::vector<std::string> header{"id", "start", "end"};
  std::vector<records::ColumnConfig> plain{column("id", "token", false)};
  plain[0].should_anonymize = false;
  // The added columns take the prefix day because the expansion is daily; the plan has to know
  // them before any row is read.
  ASSERT_EQ(plan_columns(plain, filter::source_header_names(header), filter, true, std::nullopt, OutputKind::Ndjson)
                .period_names,
            (std::vector<std::string>{"day_start", "day_end", "day_index"}));
  // The database filtered the rows already: each is expanded, one output row per day.
  auto r = run_blocks(header, {{"7", "2024-01-01", "2024-01-03 12:00:00"}}, plain, p, cipher.get(), true, true, filter);
  ASSERT_TRUE(r.counts) << r.counts.error().text;
  // Written and processed counts part ways here: one source row covers three days.
  EXPECT_EQ(r.counts->rows_written, 3u);
  EXPECT_EQ(r.counts->rows_processed, 1u);
  std::string expect;
  // The first day starts at midnight because the start has no time. The days before the last run
  // to 23:59:59, while the last stops at 12:00:00, the row's own end, and not at the end of the
  // day.
  const char* days[][2] = {{"2024-01-01T00:00:00", "2024-01-01T23:59:59"},
                           {"2024-01-02T00:00:00", "2024-01-02T23:59:59"},
                           {"2024-01-03T00:00:00", "2024-01-03T12:00:00"}};
  // Days are numbered from 1 and written as strings. The members stand in name order, so day_end
  // comes before day_start.
  for (int d = 1; d <= 3; ++d)
    expect += std::string(R"({"day_end":")") + days[d - 1][1] + R"(","day_index":")" + std::to_string(d) +
              R"(","day_start":")" + days[d - 1][0] + R"(","id":"7"})" + "\n";
  EXPECT_EQ(r.bytes, expect);
}

}  // namespace
}  // namespace kv::exporter
