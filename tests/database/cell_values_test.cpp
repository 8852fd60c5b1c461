// Cell values of SQL Server (the client library's own structures), PostgreSQL (binary transfer
// format) and MySQL (text) → JSON and cell texts.
#include <gtest/gtest.h>

#include <sybdb.h>
#include <sybfront.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "database/cell_values.h"
#include "database/postgres/postgres_cells.h"
#include "database/row_cells.h"
#include "database/sqlserver/sqlserver_cells.h"

using namespace kv;
using namespace kv::database;

namespace {

// Copies the value's bytes as they lie in memory, in the host's byte order, which is how the SQL
// Server and SQLite cases hand over their numbers. T must be trivially copyable: for a type that
// holds pointers the result would be addresses, not content.
template <class T>
std::string raw(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Takes the two steps a cell goes through, bytes to value and value to JSON, so the expected
// strings carry JSON's own quotes. The wire code names the column's type and the client code the
// layout of the bytes: a kDateTime2N column is read from a DBDATETIMEALL under kDateTime2N, but
// from characters under kChar.
std::string sqlserver_json(std::uint32_t wire, std::uint32_t client, const std::string& bytes) {
  return json::to_string(sqlserver_value_to_json(sqlserver_cell_value(wire, client, Cell{kCellBytes, bytes})));
}
std::string sqlserver_text(std::uint32_t wire, const std::string& bytes) {
  return database_value_text(sqlserver_cell_value(wire, wire, Cell{kCellBytes, bytes}));
}

// Builds the client library's numeric: a sign byte (1 for negative), then the unscaled magnitude
// with its most significant byte first. The scale alone places the point, so magnitude 150 with
// scale 2 is 1.50.
std::string numeric(int precision, int scale, bool negative, unsigned long long magnitude) {
  DBNUMERIC n{};
  n.precision = static_cast<unsigned char>(precision);
  n.scale = static_cast<unsigned char>(scale);
  n.array[0] = negative ? 1 : 0;
  // The length follows from the precision, not from the magnitude: about 3.321929 bits for a
  // decimal digit, rounded up to whole bits and then to whole bytes. Precision 5 needs 17 bits and
  // so 3 bytes; precision 10 needs 34 bits and so 5.
  const int bytes =
      (precision * 3321929 + 999999) / 1000000 / 8 + ((precision * 3321929 + 999999) / 1000000 % 8 ? 1 : 0);
  // Filled from the last byte backwards, with zeros in front: 150 at precision 5 becomes 00 00 96.
  // A magnitude too large for its precision would lose its high bytes here without notice.
  for (int i = bytes; i >= 1; --i, magnitude >>= 8) n.array[i] = static_cast<unsigned char>(magnitude & 0xFF);
  return raw(n);
}

// Gives date, time and offset types one structure. Both the date and the time are marked present
// even where a case means one of them, so the expected texts hold only if the reading goes by the
// type code. The time counts 100 ns ticks in UTC: 09:30 with an offset of 60 minutes is expected
// as 10:30:00+01:00.
DBDATETIMEALL dta(int days_since_1900, unsigned long long ticks_100ns, int offset_minutes = 0) {
  DBDATETIMEALL a{};
  a.date = days_since_1900;
  a.time = ticks_100ns;
  a.offset = static_cast<DBSMALLINT>(offset_minutes);
  a.has_date = a.has_time = 1;
  a.has_offset = offset_minutes != 0;
  return a;
}

// Bytes in network order, as PostgreSQL's binary format has them. std::byteswap takes integers
// only, so floating-point cases pass their bits through std::bit_cast first.
template <class T>
std::string be(T v) {
  if constexpr (std::endian::native == std::endian::little && sizeof(T) > 1) v = std::byteswap(v);
  return raw(v);
}

std::string postgres_json(std::uint32_t oid, const std::string& bytes) {
  return json::to_string(postgres_value_to_json(postgres_cell_value(oid, Cell{kCellBytes, bytes})));
}
// The string starts out filled, so a reading that appended to it, or left it alone for a refused
// cell, would show in the comparison.
std::string postgres_text(std::uint32_t oid, const std::string& bytes) {
  std::string out = "an earlier value";
  postgres_value_text_into(postgres_cell_value(oid, Cell{kCellBytes, bytes}), out);
  return out;
}

// numeric binary form: groups, weight, sign, scale, digits
std::string postgres_numeric(std::int16_t weight, std::uint16_t sign, std::uint16_t scale,
                             std::initializer_list<std::uint16_t> digits) {
  // The weight is the power of 10000 that the first group stands for. Weight 1 with groups 1,
  // 2345, 6780 is 1 × 10000 + 2345 + 0.6780, which scale 3 writes as 12345.678. Trailing zero
  // groups may be absent, so the scale decides how many decimals appear: no groups at all with
  // scale 3 is 0.000.
  std::string b = be<std::uint16_t>(static_cast<std::uint16_t>(digits.size())) + be<std::int16_t>(weight) +
                  be<std::uint16_t>(sign) + be<std::uint16_t>(scale);
  for (auto d : digits) b += be<std::uint16_t>(d);
  return b;
}

// PostgreSQL counts its days from 2000-01-01, which is day 36524 of this count, so the same date
// is day 8780 in the PostgreSQL cases.
constexpr int kDays2024_01_15 = 45304;  // days from 1900-01-01
// PostgreSQL's first and last timestamps (4714-11-24 00:00:00 BC, 294276-12-31 23:59:59.999999),
// in microseconds since 2000-01-01.
constexpr std::int64_t kFirstTimestamp = -211813488000000000LL;
// INT64_MAX and INT64_MIN lie outside these two limits, which leaves them free to mean infinity
// and -infinity in the cases below.
constexpr std::int64_t kLastTimestamp = 9223371331199999999LL;

}  // namespace

// Reads one cell in both output forms. In JSON, decimals, dates and binary values are strings, and
// most dates have a blank before the time; the text form writes them with T and Z, and a time
// without a date gets 1900-01-01.
TEST(SqlServerCells, JsonAndText) {
  using namespace tds;
  // Money is a count of ten-thousandths, here split into a high and a low half: 123400 is 12.34
  // and the small form's 1000 is 0.1, with trailing zeros dropped.
  DBMONEY m{0, 123400};
  DBMONEY4 m4{1000};
  // The time part counts three-hundredths of a second since midnight, so the extra 37 are 0.1233 s
  // and come out as .123.
  DBDATETIME dt{kDays2024_01_15, (10 * 3600 + 30 * 60 + 45) * 300 + 37};
  // The first three groups are stored with their lowest byte first and the last eight bytes in
  // reading order: 99 bc ee a0 is expected as a0eebc99.
  std::uint8_t guid[16] = {0x99, 0xbc, 0xee, 0xa0, 0x0b, 0x9c, 0xf8, 0x4e,
                           0xbb, 0x6d, 0x6b, 0xb9, 0xbd, 0x38, 0x0a, 0x11};
  struct Case {
    std::uint32_t wire, client;
    // The two expectations can differ in more than quotes. The single-precision 0.1 is widened to
    // a double for JSON, 0.10000000149011612, while the text keeps the shortest form, 0.1;
    // likewise 100.0 in JSON is 100 as text.
    std::string bytes, json, text;
  } cases[] = {
      {kIntN, kInt4, raw(std::int32_t(-7)), "-7", "-7"},
      {kInt1, kInt1, std::string(1, '\xff'), "255", "255"},
      {kIntN, kInt8, raw(std::int64_t(1) << 40), "1099511627776", "1099511627776"},
      {kBitN, kBit, std::string(1, '\1'), "true", "true"},
      {kFlt4, kFlt4, raw(0.1f), "0.10000000149011612", "0.1"},
      {kFltN, kFlt8, raw(2.5), "2.5", "2.5"},
      {kFlt8, kFlt8, raw(100.0), "100.0", "100"},
      {kFlt8, kFlt8, raw(std::nan("")), "\"NaN\"", "NaN"},
      {kFlt8, kFlt8, raw(-INFINITY), "\"-inf\"", "-inf"},
      {kDecimalN, kDecimal, numeric(5, 2, false, 150), "\"1.50\"", "1.50"},
      {kNumericN, kNumeric, numeric(10, 3, false, 5), "\"0.005\"", "0.005"},
      {kDecimalN, kDecimal, numeric(5, 1, true, 5), "\"-0.5\"", "-0.5"},
      {kDecimalN, kDecimal, numeric(5, 2, false, 0), "\"0.00\"", "0.00"},
      {kMoneyN, kMoney, raw(m), "\"12.34\"", "12.34"},
      {kMoney4, kMoney4, raw(m4), "\"0.1\"", "0.1"},
      {kDateTimN, kDateTime, raw(dt), "\"2024-01-15 10:30:45.123\"", "2024-01-15T10:30:45.123Z"},
      {kDateN, kDateN, raw(dta(kDays2024_01_15, 0)), "\"2024-01-15\"", "2024-01-15T00:00:00Z"},
      // Fractions of a second in as many digits as they need, in steps of three (7 digits: 9).
      {kTimeN, kTimeN, raw(dta(0, 378051230000ull)), "\"10:30:05.123\"", "1900-01-01T10:30:05.123Z"},
      {kTimeN, kTimeN, raw(dta(0, 378050000000ull)), "\"10:30:05\"", "1900-01-01T10:30:05Z"},
      {kDateTime2N, kDateTime2N, raw(dta(kDays2024_01_15, 378451234567ull)), "\"2024-01-15 10:30:45.123456700\"",
       "2024-01-15T10:30:45.123456700Z"},
      {kDateTime2N, kDateTime2N, raw(dta(kDays2024_01_15, 378451000000ull)), "\"2024-01-15 10:30:45.100\"",
       "2024-01-15T10:30:45.100Z"},
      {kDateTime2N, kDateTime2N, raw(dta(kDays2024_01_15, 378451234560ull)), "\"2024-01-15 10:30:45.123456\"",
       "2024-01-15T10:30:45.123456Z"},
      {kDateTime2N, kDateTime2N, raw(dta(kDays2024_01_15, 378450000000ull)), "\"2024-01-15 10:30:45\"",
       "2024-01-15T10:30:45Z"},
      {kDateTimeOffsetN, kDateTimeOffsetN, raw(dta(kDays2024_01_15, (9ull * 3600 + 1800) * 10'000'000, 60)),
       "\"2024-01-15T10:30:00+01:00\"", "2024-01-15T10:30:00+01:00"},
      {kDateTime2N, kChar, "2024-01-15 10:30:45.1234567", "\"2024-01-15 10:30:45.123456700\"",
       "2024-01-15T10:30:45.123456700Z"},
      {kDateTimeOffsetN, kChar, "2024-01-15 10:30:00.5000000 -05:00", "\"2024-01-15T10:30:00.500-05:00\"",
       "2024-01-15T10:30:00.500-05:00"},
      {kGuid, kGuid, std::string(reinterpret_cast<char*>(guid), 16), "\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\"",
       "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {kBigVarBin, kBinary, "\x0a\x1b", "\"0x0a1b\"", "0x0a1b"},
      {kBigVarBin, kBinary, "", "\"0x\"", "0x"},
      {kNChar, kChar, "ab   ", "\"ab   \"", "ab   "},
      {kXml, kText, "<a/>", "\"<a/>\"", "<a/>"},
      {kUdt, kImage, "\x01\x02", "\"0x0102\"", "0x0102"},
      {kUdt, kUdt, std::string("\x00\xff", 2), "\"0x00ff\"", "0x00ff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlserver_json(c.wire, c.client, c.bytes), c.json) << sqlserver_type_name(c.wire) << " " << c.json;
    EXPECT_EQ(database_value_text(sqlserver_cell_value(c.wire, c.client, Cell{kCellBytes, c.bytes})), c.text) << c.json;
  }
  // No bytes where a four-byte integer is due reads as null, just like the default Cell below,
  // which is NULL. For character and binary types an empty value is a value: the table expects 0x
  // for an empty binary.
  EXPECT_EQ(sqlserver_json(kIntN, kInt4, ""), "null");
  EXPECT_EQ(json::to_string(sqlserver_value_to_json(sqlserver_cell_value(kIntN, kInt4, Cell{}))), "null");
  // The factor is widened before the multiplication, because the product, about 1.2e22, does not
  // fit in 64 bits.
  EXPECT_EQ(exact_numeric_text(false, static_cast<unsigned __int128>(12345678901234567ull) * 1000000ull, 0),
            "12345678901234567000000");
  EXPECT_EQ(sqlserver_type_name(kNVarChar), "NVarchar");
  EXPECT_EQ(sqlserver_type_name(kDateTimeOffsetN), "DatetimeOffsetn");
  EXPECT_EQ(sqlserver_type_name(kVariant), "SSVariant");
  // What the client hands over without a type, or under a code this reader does not know, is refused.
  EXPECT_EQ(sqlserver_unreadable_reason(kVariant).value_or(""),
            "is of type sql_variant, whose values the SQL Server client hands over without their base type");
  EXPECT_EQ(sqlserver_unreadable_reason(200).value_or(""),
            "has the SQL Server data type 200, which this program cannot read");
  // An absent reason means the column can be read. That includes kUdt, whose bytes are shown as
  // hex rather than interpreted.
  for (std::uint32_t known : {kUdt, kImage, kText, kChar, kBinary, kGuid, kDateTimeOffsetN, kMoney4, kDecimal, kInt8})
    EXPECT_EQ(sqlserver_unreadable_reason(known), std::nullopt) << known;
  (void)sqlserver_text;
}

// Holds up to four readings of a cell to one expected text: the JSON, the preview's text, the
// export's text written into a buffer and the export's text appended to an arena. A change to one
// reader that the others do not follow fails here.
TEST(PostgresCells, BinaryFormsToJsonAndText) {
  // Day 8780 at 10:30 in microseconds. The cases add small amounts to it to get fractions of
  // different lengths: 123000 gives .123, 100000 gives .100 and 5 gives .000005.
  constexpr std::int64_t us_2024_01_15_1030 = (8780LL * 86400 + 10 * 3600 + 30 * 60) * 1'000'000;  // since 2000-01-01
  struct Case {
    std::uint32_t oid;
    // A cell that cannot be read is null in JSON and empty as text, so the two forms alone do not
    // tell it from NULL. In the zoned times the stored offset counts seconds west of UTC: -3600 is
    // expected as +01:00, and 5 * 3600 as -05:00.
    std::string bytes, json, text;
  } cases[] = {
      {16, std::string(1, '\1'), "true", "true"},
      {18, std::string(1, '\xff'), "-1", "-1"},
      {21, be<std::int16_t>(-2), "-2", "-2"},
      {26, be<std::uint32_t>(4000000000u), "4000000000", "4000000000"},
      {1042, "ab   ", "\"ab   \"", "ab   "},
      {700, be<std::uint32_t>(std::bit_cast<std::uint32_t>(0.1f)), "0.1", "0.1"},
      {700, be<std::uint32_t>(std::bit_cast<std::uint32_t>(std::nanf(""))), "\"NaN\"", "NaN"},
      {701, be<std::uint64_t>(std::bit_cast<std::uint64_t>(INFINITY * 1.0)), "\"inf\"", "inf"},
      {1700, postgres_numeric(1, 0, 3, {1, 2345, 6780}), "\"12345.678\"", "12345.678"},
      {1700, postgres_numeric(0, 0, 3, {}), "\"0.000\"", "0.000"},
      {1700, postgres_numeric(0, 0x4000, 1, {1234, 5000}), "\"-1234.5\"", "-1234.5"},
      {1700, postgres_numeric(1, 0, 0, {1, 0}), "\"10000\"", "10000"},
      {1700, postgres_numeric(-1, 0, 2, {500}), "\"0.05\"", "0.05"},
      // The preview shows a numeric as the export writes it: every digit, no double between.
      {1700, postgres_numeric(4, 0, 9, {1234, 5678, 9012, 3456, 7890, 1234, 5678, 9000}),
       "\"12345678901234567890.123456789\"", "12345678901234567890.123456789"},
      {1700, postgres_numeric(0, 0xC000, 0, {}), "\"NaN\"", "NaN"},
      {1700, postgres_numeric(0, 0xF000, 0, {}), "\"-Infinity\"", "-Infinity"},
      {1266, be<std::int64_t>((10 * 3600 + 30 * 60) * 1'000'000LL + 500'000) + be<std::int32_t>(-3600),
       "\"10:30:00.500+01:00\"", "10:30:00.500+01:00"},
      {1266, be<std::int64_t>(8 * 3600 * 1'000'000LL) + be<std::int32_t>(5 * 3600), "\"08:00:00-05:00\"",
       "08:00:00-05:00"},
      {2950, std::string("\xa0\xee\xbc\x99\x9c\x0b\x4e\xf8\xbb\x6d\x6b\xb9\xbd\x38\x0a\x11", 16),
       "\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\"", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      // JSON as the server wrote it: the preview shows the text the export writes, so a repeated
      // key of a json value stays.
      {3802, std::string("\x01{\"a\": [1, 2]}"), R"("{\"a\":[1,2]}")", R"({"a":[1,2]})"},
      {114, R"({"a": 1, "a": 2})", R"("{\"a\":1,\"a\":2}")", R"({"a":1,"a":2})"},
      {3802, std::string("\x02{}"), "\"\\\\x027b7d\"", "\\x027b7d"},
      {114, "[1]", R"("[1]")", "[1]"},
      {17, "\x0a\x1b", "\"\\\\x0a1b\"", "\\x0a1b"},
      {1082, be<std::int32_t>(8780), "\"2024-01-15\"", "2024-01-15T00:00:00Z"},
      {1114, be<std::int64_t>(us_2024_01_15_1030 + 123456), "\"2024-01-15 10:30:00.123456\"",
       "2024-01-15T10:30:00.123456Z"},
      {1114, be<std::int64_t>(us_2024_01_15_1030 + 123000), "\"2024-01-15 10:30:00.123\"", "2024-01-15T10:30:00.123Z"},
      {1114, be<std::int64_t>(us_2024_01_15_1030 + 100000), "\"2024-01-15 10:30:00.100\"", "2024-01-15T10:30:00.100Z"},
      {1184, be<std::int64_t>(us_2024_01_15_1030 + 5), "\"2024-01-15 10:30:00.000005\"", "2024-01-15T10:30:00.000005Z"},
      {1184, be<std::int64_t>(us_2024_01_15_1030), "\"2024-01-15 10:30:00\"", "2024-01-15T10:30:00Z"},
      {1083, be<std::int64_t>(3723'000'001LL), "\"01:02:03.000001\"", "1900-01-01T01:02:03.000001Z"},
      {1083, be<std::int64_t>(36000'250'000LL), "\"10:00:00.250\"", "1900-01-01T10:00:00.250Z"},
      {1083, be<std::int64_t>(36000'000'000LL), "\"10:00:00\"", "1900-01-01T10:00:00Z"},
      {1186, be<std::int64_t>(0) + be<std::int32_t>(1) + be<std::int32_t>(0),
       "\"\\\\x00000000000000000000000100000000\"", "\\x00000000000000000000000100000000"},
      {142, "<a>x</a>", "\"<a>x</a>\"", "<a>x</a>"},
      {23, be<std::int32_t>(-2147483647 - 1), "-2147483648", "-2147483648"},
      {20, be<std::int64_t>(INT64_MIN), "-9223372036854775808", "-9223372036854775808"},
      {21, be<std::int16_t>(32767), "32767", "32767"},
      {23, be<std::int16_t>(7), "null", ""},  // a cell of the wrong size
      {25, "Zo\xc3\xab, \"q\"", "\"Zo\xc3\xab, \\\"q\\\"\"", "Zo\xc3\xab, \"q\""},
      {1043, "", "\"\"", ""},
      {25, "bad \xff", "null", ""},  // text that is not UTF-8
      {1082, be<std::int32_t>(-714340), "\"0044-03-15\"", "0044-03-15T00:00:00Z"},
      // A year the program's forms cannot hold (past 9999, or BC) is the server's own text.
      {1082, be<std::int32_t>(-730119), "\"0001-01-01\"", "0001-01-01T00:00:00Z"},
      {1082, be<std::int32_t>(-730120), "\"0001-12-31 BC\"", "0001-12-31 BC"},
      {1082, be<std::int32_t>(-730485), "\"0001-01-01 BC\"", "0001-01-01 BC"},
      {1082, be<std::int32_t>(-730486), "\"0002-12-31 BC\"", "0002-12-31 BC"},
      {1082, be<std::int32_t>(2921939), "\"9999-12-31\"", "9999-12-31T00:00:00Z"},
      {1082, be<std::int32_t>(2921940), "\"10000-01-01\"", "10000-01-01"},
      {1082, be<std::int32_t>(3778435), "\"12345-01-02\"", "12345-01-02"},
      {1114, be<std::int64_t>(kLastTimestamp), "\"294276-12-31 23:59:59.999999\"", "294276-12-31 23:59:59.999999"},
      {1114, be<std::int64_t>(kLastTimestamp - 999'999), "\"294276-12-31 23:59:59\"", "294276-12-31 23:59:59"},
      {1184, be<std::int64_t>(kFirstTimestamp), "\"4714-11-24 00:00:00+00 BC\"", "4714-11-24 00:00:00+00 BC"},
      {1114, be<std::int64_t>(kFirstTimestamp + 500'000), "\"4714-11-24 00:00:00.5 BC\"", "4714-11-24 00:00:00.5 BC"},
      {1700, postgres_numeric(2, 0, 0, {7, 0, 12}), "\"700000012\"", "700000012"},
      // Values without a calendar form keep the server's text; the end of the day stays 24:00.
      {1082, be<std::int32_t>(INT32_MAX), "\"infinity\"", "infinity"},
      {1114, be<std::int64_t>(INT64_MIN), "\"-infinity\"", "-infinity"},
      {1184, be<std::int64_t>(INT64_MAX), "\"infinity\"", "infinity"},
      {1083, be<std::int64_t>(86'400'000'000LL), "\"24:00:00\"", "1900-01-01T24:00:00Z"},
      {1266, be<std::int64_t>(86'400'000'000LL) + be<std::int32_t>(-(5 * 3600 + 30 * 60 + 15)), "\"24:00:00+05:30:15\"",
       "24:00:00+05:30:15"},
      // JSON keeps every digit of its numbers as the server wrote them, in the preview too.
      {3802, std::string("\x01{\"n\": 123456789012345678901234567890.10, \"s\": \"a b\\\" c\"}"),
       R"("{\"n\":123456789012345678901234567890.10,\"s\":\"a b\\\" c\"}")",
       R"({"n":123456789012345678901234567890.10,"s":"a b\" c"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(postgres_json(c.oid, c.bytes), c.json) << c.oid << " " << c.text;
    EXPECT_EQ(postgres_text(c.oid, c.bytes), c.text) << c.oid;
    // Types such as 18, 142 and 1186 have a text and a JSON reading above, but the export must
    // refuse their wire bytes, which the loop after this one checks.
    if (!postgres_reads_binary(c.oid)) continue;  // asked of the server in text form (below)
    // The export's text, written into a buffer that held another value; text that is not UTF-8
    // is refused, never changed.
    std::string into = "an earlier value longer than any here";
    // False means refused, and in this table that is the invalid UTF-8 alone. The int4 cell with
    // two bytes still counts as written, with an empty text.
    const bool written = cell_text_into(Engine::Postgres, Column{.type = c.oid}, Cell{kCellBytes, c.bytes}, into);
    EXPECT_EQ(written, c.bytes != "bad \xff") << c.oid;
    EXPECT_EQ(into, c.text) << c.oid;
    // The same text without a copy: text cells as views of their own bytes, the rest made after
    // what the buffer holds already; a refused cell leaves the buffer as it was.
    const Cell cell{kCellBytes, c.bytes};
    std::string arena = "earlier texts";
    // A leftover view would make an appended text look like a borrowed one, so the call has to
    // reset it even when the text goes into the arena.
    std::string_view own = "stale";
    const bool appended = cell_text_append(Engine::Postgres, Column{.type = c.oid}, cell, arena, own);
    EXPECT_EQ(appended, written) << c.oid;
    // A non-null data pointer is the sign that the text was not copied: it must then point into
    // the cell itself, and the arena must be as before. The view is good only as long as the
    // cell's bytes are.
    if (own.data()) {
      EXPECT_EQ(own.data(), cell.bytes.data()) << c.oid;
      EXPECT_EQ(arena, "earlier texts") << c.oid;
    }
    // The 13 is the length of "earlier texts". For a refused cell both places are empty, which
    // matches its empty expected text.
    EXPECT_EQ(own.data() ? std::string(own) : arena.substr(13), c.text) << c.oid;
    EXPECT_EQ(arena.substr(0, 13), "earlier texts") << c.oid;
  }
  std::string into = "x";
  // NULL is not a refusal: the call succeeds and empties the buffer, so a caller that must tell
  // NULL from an empty text has to look at the cell.
  EXPECT_TRUE(cell_text_into(Engine::Postgres, Column{.type = 23}, Cell{}, into));
  EXPECT_EQ(into, "");  // NULL
  // Types outside the binary readers' table are never written from their wire bytes.
  // Money's binary form is a count of its currency's smallest unit, whose digits only the server
  // knows (lc_monetary): it is asked of the server as a numeric.
  for (std::uint32_t oid : {18u, 142u, 600u, 790u, 1007u, 1186u, 3904u, 99999u}) {
    const Column column{.name = "c", .type = oid};
    EXPECT_FALSE(cell_text_into(Engine::Postgres, column, Cell{kCellBytes, "\x01"}, into)) << oid;
    // The refusal names the column and the type's number, since the reader of the message needs
    // both to find the value.
    EXPECT_EQ(cell_refusal(Engine::Postgres, column, Cell{kCellBytes, "\x01"}),
              "Column 'c' holds a value that cannot be written exactly: its type (oid " + std::to_string(oid) +
                  ") is read only in the server's text form");
    EXPECT_FALSE(cell_json(Engine::Postgres, column, Cell{kCellBytes, "\x01"}));
    // A NULL has no bytes that could be misread, so the type's refusal does not extend to it.
    EXPECT_EQ(json::to_string(cell_json(Engine::Postgres, column, Cell{}).value()), "null");
  }
  EXPECT_EQ(postgres_json(23, ""), "null");  // a cell the reading refuses
  EXPECT_EQ(postgres_builtin_type_name(1184).value_or(""), "Timestamptz");
  EXPECT_EQ(postgres_builtin_type_name(1007).value_or(""), "Int4Array");
  EXPECT_EQ(postgres_builtin_type_name(194).value_or(""), "PgNodeTree");
  EXPECT_FALSE(postgres_builtin_type_name(99999));
}

TEST(MySqlAndSqliteCells, JsonAndText) {
  // MySQL's cells carry the same kind for text and binary, so the column's flag tells them apart.
  // SQLite's cells say it themselves: kind 4 comes out as hex although the column is not marked
  // binary.
  const Column col{.name = "x"}, binary{.name = "b", .binary = true};
  const double inf = INFINITY, half = 0.5;
  // Held as a 64-bit variable because raw copies the size of its argument: a plain 5 would give
  // four bytes instead of the eight a SQLite integer cell has here.
  const std::int64_t five = 5;
  // The preview's JSON: binary values as \x hex, infinities as their texts; text that is not
  // UTF-8 is refused.
  const struct {
    Engine engine;
    Column column;
    // In the SQLite cases 1 is an eight-byte integer, 2 a double, 3 text and 4 a blob; MySQL's
    // values come as kCellBytes.
    std::uint8_t kind;  // 0: NULL
    std::string bytes, json;
  } previews[] = {
      {Engine::Sqlite, col, 1, raw(five), "5"},
      {Engine::Sqlite, col, 2, raw(half), "0.5"},
      {Engine::Sqlite, col, 2, raw(inf), "\"inf\""},
      {Engine::Sqlite, col, 4, std::string("\x00\xff", 2), "\"\\\\x00ff\""},
      {Engine::Sqlite, col, 4, "", "\"\\\\x\""},
      {Engine::Sqlite, col, 3, "\xff", "refused"},
      {Engine::MySql, col, kCellBytes, "Zo\xc3\xab", "\"Zo\xc3\xab\""},
      {Engine::MySql, col, kCellBytes, "a\xff", "refused"},
      {Engine::MySql, binary, kCellBytes, std::string("\x00\xff\x41", 3), "\"\\\\x00ff41\""},
      {Engine::MySql, binary, 0, "", "null"},
  };
  for (const auto& p : previews) {
    auto j = cell_json(p.engine, p.column, Cell{p.kind, p.bytes});
    EXPECT_EQ(j ? json::to_string(*j) : "refused", p.json) << p.json;
    if (!j) {
      // The message quotes the column's name, so a refused case has to use the column named x.
      EXPECT_EQ(j.error(), "Column 'x' holds a value that cannot be written exactly: text that is not valid UTF-8");
    }
  }
  EXPECT_EQ(bytes_to_hex_literal(""), "0x");
  // Written in full, without an exponent.
  EXPECT_EQ(plain_float_text(1e21), "1000000000000000000000");
  // The export's text, written into a buffer that held another value, is the cell's text.
  const std::int64_t lowest = INT64_MIN, highest = INT64_MAX, minus = -42;
  const struct {
    Engine engine;
    std::uint8_t kind;  // 0: NULL
    std::string bytes, text;
    bool binary = false;
  } cases[] = {
      {Engine::MySql, kCellBytes, "Zo\xc3\xab, \"q\"", "Zo\xc3\xab, \"q\""},
      {Engine::MySql, kCellBytes, "", ""},
      {Engine::MySql, kCellBytes, "a\xff\xc3", "refused"},
      {Engine::MySql, kCellBytes, std::string("\x02\x81\x00", 3), "\\x028100", true},
      {Engine::MySql, kCellBytes, "", "\\x", true},
      {Engine::MySql, 0, "", ""},
      {Engine::Sqlite, 3, "Zo\xc3\xab", "Zo\xc3\xab"},
      {Engine::Sqlite, 3, "\xed\xa0\x80", "refused"},  // a lone surrogate
      {Engine::Sqlite, 4, "ok", "\\x6f6b"},
      {Engine::Sqlite, 1, raw(lowest), "-9223372036854775808"},
      {Engine::Sqlite, 1, raw(highest), "9223372036854775807"},
      {Engine::Sqlite, 1, raw(minus), "-42"},
      {Engine::Sqlite, 2, raw(half), "0.5"},
      {Engine::Sqlite, 2, raw(inf), "inf"},
      {Engine::Sqlite, 0, "", ""},
  };
  for (const auto& c : cases) {
    const Cell cell{c.kind, c.bytes};
    const Column column{.name = "x", .binary = c.binary};
    std::string into = "an earlier value longer than any here";
    const bool written = cell_text_into(c.engine, column, cell, into);
    // A refusal leaves the buffer empty rather than holding the earlier value or a part of the new
    // one. The append below differs: it leaves what the arena held.
    if (!written) {
      EXPECT_EQ(into, "") << c.text;
    }
    EXPECT_EQ(written ? into : "refused", c.text) << c.text;
    // The refusal text and the writer must agree: a reason exists exactly when nothing was
    // written.
    EXPECT_EQ(cell_refusal(c.engine, column, cell).empty(), written) << c.text;
    // An absent text can mean NULL or a refusal, so the fallback takes the writer's answer to
    // decide which of the two is expected.
    EXPECT_EQ(cell_text(c.engine, column, cell).value_or(written ? "" : "refused"), c.text) << c.text;
    std::string arena = "earlier";
    std::string_view own;
    const bool appended = cell_text_append(c.engine, column, cell, arena, own);
    EXPECT_EQ(appended, written) << c.text;
    if (appended) {
      EXPECT_EQ(own.data() ? std::string(own) : arena.substr(7), c.text) << c.text;
    }
    // Bytes join the arena only when a text had to be made, such as \x6f6b for the blob "ok";
    // borrowed and refused cells leave it alone.
    if (own.data() || !appended) {
      EXPECT_EQ(arena, "earlier") << c.text;
    }
  }
}
