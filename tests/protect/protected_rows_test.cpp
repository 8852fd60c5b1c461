// Protected output values: CSV fields and NDJSON objects of the worked examples (sealed texts
// checked by opening them), typed plain values, worksheet texts and the row blocks.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/record.h"
#include "protect/protected_rows.h"

namespace kv::protect {
namespace {

using records::ColumnType;

// The span borrows the characters, so the text must outlive it; the string literals passed here
// do.
std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Goes through the JSON decoder instead of setting fields, so the tests see a column as a stored
// configuration would give it. Name and pattern are pasted in unescaped and must hold no quotes or
// backslashes. `should_anonymize` stays true, so the flag decides between a pseudonymised and an
// anonymised-only column.
records::ColumnConfig column(const std::string& name, const std::string& pattern, bool pseudonymise) {
  auto v = json::parse(R"({"name":")" + name + R"(","should_import":true,"should_pseudonymize":)" +
                       (pseudonymise ? "true" : "false") + R"(,"should_anonymize":true,"anon_pattern":")" + pattern + "\"}");
  auto c = rec::from_value<records::ColumnConfig>(*v);
  EXPECT_TRUE(c);
  return *c;
}

// Each write is kept as its own element, which lets a test check how the output was split into
// writes as well as its content.
struct MemorySink : files::ByteSink {
  std::vector<std::string> writes;
  int fail_at = -1;  // the write that fails, counted from 0
  std::expected<void, std::string> write(std::string_view b) override {
    // The comparison is with the number of writes already stored, and a failed write is not
    // stored. With `fail_at` 1 the first write succeeds and later ones keep failing, because the
    // size stays at 1. The default -1 matches no size.
    if (static_cast<int>(writes.size()) == fail_at) return std::unexpected(std::string("disk full"));
    writes.emplace_back(b);
    return {};
  }
  std::expected<void, std::string> flush() override { return {}; }
};

class ProtectedRows : public ::testing::Test {
 protected:
  ProtectedRows() : p(build_pseudonymiser(bytes("pseudo-key-pseudo-key-pseudo-key"), bytes("anon-key"))) {
    // AES-256 takes a key of exactly 32 bytes.
    std::vector<std::uint8_t> k(32, 0x42);
    cipher = std::make_unique<crypto::CellCipher>(*crypto::new_aes256_cipher(k));
  }
  // Expected hashes come from the same keys as the cells under test, so these tests pin down the
  // layout of the output and not the digests.
  std::string hash_of(const records::ColumnConfig& c, std::string_view v) { return pseudonymise_value(c, v, p)->hash; }
  // A text that does not decrypt becomes a marker that differs from the expected plain text, so
  // the comparison fails with a readable message.
  std::string open(std::string_view sealed) { return crypto::decrypt_text(*cipher, sealed).value_or("<unopened>"); }

  // The CSV texts and NDJSON row of one protected cell.
  std::pair<std::vector<std::string>, std::string> both(const records::ColumnConfig& c, std::string_view v, bool enc) {
    auto cell = protect_cell(c, v, p, std::nullopt, enc);
    auto ncell = protect_cell_ndjson(c, v, p, std::nullopt, enc);
    EXPECT_TRUE(cell && ncell);
    auto csv = protected_row_csv_cells(cipher.get(), CsvRow{*cell});
    auto nd = protected_row_ndjson_object(cipher.get(), NdjsonRow{*ncell});
    EXPECT_TRUE(csv && nd);
    return {*csv, *nd};
  }

  Pseudonymiser p;
  std::unique_ptr<crypto::CellCipher> cipher;
};

TEST_F(ProtectedRows, NhsNumberOutcomes) {
  const auto nhs = column("nhs", "nhs_number", true);
  // The two numbers differ only in the check digit. For 4000000004 the weighted sum is 4 x 10 =
  // 40, 40 mod 11 is 7, and 11 - 7 = 4 matches the last digit; a final 5 does not. The invalid
  // number is still hashed, sealed and given a token, and only the validity field changes.
  for (auto [value, valid] : {std::pair{"4000000004", "true"}, std::pair{"4000000005", "false"}}) {
    auto [csv, nd] = both(nhs, value, true);
    const std::string h = hash_of(nhs, value), token = pseudonym_token(h);
    ASSERT_EQ(csv.size(), 5u);
    EXPECT_EQ(open(csv[1]), value);
    // The five fields are hash, sealed text, token, validity and placeholder flag. The sealed
    // field is compared with itself because the line above has already checked it by opening it.
    EXPECT_EQ(csv, (std::vector<std::string>{h, csv[1], token, valid, ""}));
    // The NDJSON row is sealed by a call of its own, so its sealed text is taken from the object
    // and opened separately instead of being compared with the CSV one.
    auto sealed = json::parse(nd)->find("nhs")->find("encrypted")->as_string();
    EXPECT_EQ(open(sealed), value);
    EXPECT_EQ(nd, R"({"nhs":{"anonymized":")" + token + R"(","encrypted":")" + sealed + R"(","hash":")" + h +
                      R"(","valid":)" + valid + "}}");
  }
  // A placeholder yields no hash, token or sealed text even though encryption is on. The CSV row
  // keeps its five fields with only the last one set; the object holds nulls and has no `valid`
  // key.
  auto [pc, pn] = both(nhs, "0000000000", true);
  EXPECT_EQ(pc, (std::vector<std::string>{"", "", "", "", "true"}));
  EXPECT_EQ(pn, R"({"nhs":{"anonymized":null,"encrypted":null,"hash":null,"placeholder":true}})");
  // Blank input keeps the CSV field count, so the columns stay aligned, while the NDJSON object
  // drops the key altogether.
  for (auto blank : {"", "   "}) {
    auto [bc, bn] = both(nhs, blank, true);
    EXPECT_EQ(bc, (std::vector<std::string>(5, "")));
    EXPECT_EQ(bn, "{}");
  }
}

TEST_F(ProtectedRows, AnonymisedOnlyAndGeneralisedColumns) {
  const auto pid = column("pid", "patient_id", false);
  // Without pseudonymisation and encryption the sealed field disappears, and this pattern has no
  // validity field, which leaves hash, token and placeholder flag.
  auto [hc, hn] = both(pid, "P123", false);
  const std::string h = hash_of(pid, "P123");
  EXPECT_EQ(hc, (std::vector<std::string>{h, pseudonym_token(h), ""}));
  EXPECT_EQ(hn, R"({"pid":{"anonymized":")" + pseudonym_token(h) + R"(","hash":")" + h + "\"}}");

  const auto pc = column("pc", "postcode", true);
  // A postcode is generalised instead of hashed: the first field is the upper-cased outward part.
  // The sealed field holds the input as typed, in lower case and with its space.
  auto [c1, n1] = both(pc, "sw1a 1aa", true);
  ASSERT_EQ(c1.size(), 2u);
  EXPECT_EQ(c1[0], "SW1A");
  EXPECT_EQ(open(c1[1]), "sw1a 1aa");
  auto s1 = json::parse(n1)->find("pc")->find("encrypted")->as_string();
  EXPECT_EQ(open(s1), "sw1a 1aa");
  EXPECT_EQ(n1, R"({"pc":{"anonymized":"SW1A","encrypted":")" + s1 + "\"}}");
  // Text that cannot be generalised gives an empty first field, yet the original is still sealed.
  // That separates it from the blank input below, where nothing is sealed.
  auto [c2, n2] = both(pc, "ZZZ", true);
  EXPECT_EQ(c2[0], "");
  EXPECT_EQ(open(c2[1]), "ZZZ");
  EXPECT_TRUE(n2.starts_with(R"({"pc":{"anonymized":"","encrypted":")"));
  auto [c3, n3] = both(pc, "", true);
  EXPECT_EQ(c3, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(n3, "{}");
}

TEST(PlainValues, JsonValueForColumn) {
  struct Case {
    ColumnType type;
    const char* text;
    const char* json;  // "absent" for null
  };
  // Text that does not fit its column type is kept as a JSON string, so no value is lost:
  // 9223372036854775808 is one above the largest signed 64-bit integer and stays text, as does a
  // time with fractional seconds. Offsets are converted to UTC, so 10:30+01:00 becomes 09:30Z, and
  // a bare time is placed on 1900-01-01. Empty text and NaN become null.
  const Case cases[] = {
      {ColumnType::Integer, "42", "42"}, {ColumnType::Integer, "+42", "42"}, {ColumnType::Integer, "4.0", "\"4.0\""},
      {ColumnType::Integer, "9223372036854775808", "\"9223372036854775808\""}, {ColumnType::Integer, "-", "\"-\""},
      {ColumnType::Decimal, "1.50", "1.5"}, {ColumnType::Decimal, "2", "2.0"}, {ColumnType::Decimal, "NaN", "absent"},
      {ColumnType::Decimal, "abc", "\"abc\""}, {ColumnType::Decimal, "1e21", "1e21"},
      {ColumnType::Boolean, "Yes", "true"}, {ColumnType::Boolean, "N", "false"}, {ColumnType::Boolean, "maybe", "\"maybe\""},
      {ColumnType::Boolean, " true", "\" true\""},
      {ColumnType::Date, "15/01/2024", "\"2024-01-15T00:00:00Z\""},
      {ColumnType::Datetime, "2024-01-15T10:30:00+01:00", "\"2024-01-15T09:30:00Z\""},
      {ColumnType::Datetime, "15/01/2024 10:30:00", "\"2024-01-15T10:30:00Z\""},
      {ColumnType::Datetime, "2024-01-15T10:30:00.5", "\"2024-01-15T10:30:00.5\""},
      {ColumnType::Time, "10:30", "\"1900-01-01T10:30:00Z\""}, {ColumnType::Time, "10:30:15.5", "\"10:30:15.5\""},
      {ColumnType::String, "", "absent"}, {ColumnType::Integer, "", "absent"}, {ColumnType::Email, " a ", "\" a \""},
  };
  for (const auto& c : cases) {
    auto v = json_value_for_column(c.type, c.text, std::nullopt);
    EXPECT_EQ(v.is_null() ? std::string("absent") : json::to_string(v), c.json) << c.text;
  }
}

TEST(PlainValues, NdjsonKeysInByteOrder) {
  // The cells are given out of order and the last one is empty, so the output has to sort the keys
  // and leave out `c`. A null cipher is enough because plain cells need no sealing.
  NdjsonRow row{{NdjsonCell::Plain, "b", "1", "", ColumnType::Integer, false, {}},
                {NdjsonCell::Plain, "a", "x", "", ColumnType::String, false, {}},
                {NdjsonCell::Plain, "c", "", "", ColumnType::String, false, {}}};
  EXPECT_EQ(*protected_row_ndjson_object(nullptr, row), R"({"a":"x","b":1})");
}

TEST(PlainValues, WorksheetCellTexts) {
  using workbook::Cell;
  // Serial 45306 is 2024-01-15 and the fraction is the part of the day, so .5 is noon. The
  // fraction .99999999 lies under a millisecond before midnight and has to round into the next
  // day, not to a 60th second.
  const std::pair<Cell, const char*> cases[] = {
      {Cell::make_float(3.0), "3"}, {Cell::make_float(0.1), "0.1"}, {Cell::make_int(-7), "-7"},
      {Cell::make_bool(true), "true"}, {Cell::make_error("#DIV/0!"), "Error"},
      {Cell::make_datetime(45306.5), "2024-01-15T12:00:00Z"}, {Cell::make_datetime(45306.99999999), "2024-01-16T00:00:00Z"},
      {Cell::empty(), ""}, {Cell::make_text("x"), "x"},
  };
  for (const auto& [cell, text] : cases) EXPECT_EQ(excel_cell_text(cell), text) << text;
}

TEST_F(ProtectedRows, CsvBlockWithAFailingRowWritesNothing) {
  MemorySink sink;
  sources::CsvWriter writer(sink);
  CsvRowBlock block;
  for (int i = 0; i < 50; ++i) block.rows.push_back({ProtectedCell{ProtectedCell::Text, std::to_string(i), {}, {}}});
  // Row 37 needs sealing but the call passes no cipher. The 37 rows before it could be written on
  // their own, so an empty sink afterwards shows that the whole block is prepared before the first
  // write.
  block.rows[37] = {ProtectedCell{ProtectedCell::HashedEncrypted, "h", "needs sealing", {}}};
  auto r = write_database_csv_block(writer, block, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Encryption failed: Encryption is required but not configured. Cannot generate encrypted value without a "
            "valid encryption key.");
  EXPECT_TRUE(sink.writes.empty());
  // After a failure the rows and the count are unchanged, so the same block can be corrected and
  // written again, as happens next.
  EXPECT_EQ(block.rows.size(), 50u);
  EXPECT_EQ(block.written, 0u);

  // With the cipher the block is written in row order and emptied.
  block.rows[37] = {ProtectedCell{ProtectedCell::Text, "37", {}, {}}};
  ASSERT_TRUE(write_database_csv_block(writer, block, cipher.get()));
  // The CSV writer makes one sink write per row here, unlike the NDJSON block, which is joined
  // into a single write.
  ASSERT_EQ(sink.writes.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sink.writes[i], std::to_string(i) + "\n");
  EXPECT_EQ(block.written, 50u);
  EXPECT_TRUE(block.rows.empty());
}

TEST_F(ProtectedRows, NdjsonBlockIsOneWriteAndKeepsOrder) {
  MemorySink sink;
  NdjsonRowBlock block;
  const auto nhs = column("nhs", "nhs_number", true);
  for (int i = 0; i < 3000; ++i)
    write_database_ndjson_rows(block, {NdjsonCell{NdjsonCell::Plain, "n", std::to_string(i), "", ColumnType::Integer, false, {}}}, {});
  ASSERT_TRUE(write_database_ndjson_block(sink, block, cipher.get()));
  ASSERT_EQ(sink.writes.size(), 1u);
  std::string expect;
  for (int i = 0; i < 3000; ++i) expect += R"({"n":)" + std::to_string(i) + "}\n";
  EXPECT_EQ(sink.writes[0], expect);
  EXPECT_EQ(block.written, 3000u);

  // A failing write leaves the block and the count as they were.
  write_database_ndjson_rows(block, {*protect_cell_ndjson(nhs, "4000000004", p, std::nullopt, true)}, {});
  // One write is already stored, so the next one, counted as 1, is the one that fails.
  sink.fail_at = 1;
  EXPECT_EQ(write_database_ndjson_block(sink, block, cipher.get()).error(), "Failed to write batch: disk full");
  EXPECT_EQ(block.rows.size(), 1u);
  EXPECT_EQ(block.written, 3000u);
}

TEST(RowBlocks, PeriodExpansionsRepeatTheRow) {
  CsvRowBlock block;
  CsvRow row{ProtectedCell{ProtectedCell::Text, "x", {}, {}}};
  // Three expansions give three copies of the row, each with its own day appended. An empty list
  // still gives the row once, and so does a list with one empty expansion: 3 + 1 + 1 = 5 rows.
  append_injected_values(block, row, {{{"day", "2024-01-01"}}, {{"day", "2024-01-02"}}, {{"day", "2024-01-03"}}});
  append_injected_values(block, row, {});
  append_injected_values(block, row, {{}});
  ASSERT_EQ(block.rows.size(), 5u);
  EXPECT_EQ(block.rows[2].back().text, "2024-01-03");
  EXPECT_EQ(block.rows[3].size(), 1u);
  EXPECT_EQ(block.rows[4].size(), 1u);
  NdjsonRowBlock nb;
  // A row with no cells of its own still becomes an object made of the injected values alone.
  write_database_ndjson_rows(nb, {}, {{{"day", "d1"}, {"week", "w1"}}});
  EXPECT_EQ(*protected_row_ndjson_object(nullptr, nb.rows[0]), R"({"day":"d1","week":"w1"})");
}

}  // namespace
}  // namespace kv::protect
