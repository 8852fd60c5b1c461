/*
 * Turns columns, rows and messages into the bytes of TDS tokens and reads column descriptions and
 * values back from client bytes. On the way out, wire_column picks the form a column takes for the
 * client's protocol version, write_colmetadata announces it, and write_row must then be given the
 * same WireColumn list, since the token and size in it decide how a value is laid out. On the way
 * in, read_colmetadata or read_type_info builds a WireColumn from the type token, and read_value
 * uses it to decode what follows. Nothing is kept between calls; the protocol version travels as
 * an argument.
 */
#include "support/tds/protocol.h"

#include <cstring>

namespace kv::test::tds {
namespace {

// Type tokens.
enum TypeToken : std::uint8_t {
  // Plain tokens such as kInt4 are for columns that cannot be null: their values come with no
  // length. The tokens ending in N, and kGuid, put a length byte before the value, and zero there
  // means null.
  kNullType = 0x1F,
  kInt1 = 0x30,
  kBit = 0x32,
  kInt2 = 0x34,
  kInt4 = 0x38,
  kDateTim4 = 0x3A,
  kFlt4 = 0x3B,
  kMoney = 0x3C,
  kDateTime = 0x3D,
  kFlt8 = 0x3E,
  kMoney4 = 0x7A,
  kInt8 = 0x7F,
  kGuid = 0x24,
  kIntN = 0x26,
  kDecimalLegacy = 0x37,
  kNumericLegacy = 0x3F,
  kBitN = 0x68,
  kDecimalN = 0x6A,
  kNumericN = 0x6C,
  kFltN = 0x6D,
  kMoneyN = 0x6E,
  kDateTimN = 0x6F,
  kDateN = 0x28,
  kTimeN = 0x29,
  kDateTime2N = 0x2A,
  kDateTimeOffsetN = 0x2B,
  // The Legacy tokens are understood when a client sends them, but wire_column does not choose
  // them for output.
  kCharLegacy = 0x2F,
  kVarCharLegacy = 0x27,
  kBinaryLegacy = 0x2D,
  kVarBinaryLegacy = 0x25,
  kBigVarBin = 0xA5,
  kBigVarChr = 0xA7,
  kBigBinary = 0xAD,
  kBigChar = 0xAF,
  kNVarChar = 0xE7,
  kNChar = 0xEF,
  kText = 0x23,
  kImage = 0x22,
  kNText = 0x63,
  kSsVariant = 0x62,
  kXml = 0xF1,
  kUdt = 0xF0,
};

// Sent with the type description of char and text columns. It holds a zero byte, so a view of it
// must be given the length 5; one built from the pointer alone would stop early.
constexpr char kCollation[] = {0x09, 0x04, static_cast<char>(0xD0), 0x00, 0x34};
// Stands where a chunked value has its total length and marks the value as null, so it must be
// tested before the number is taken as a size.
constexpr std::uint64_t kPlpNull = ~0ULL;
constexpr std::int32_t kDays1900 = 693595;  // days from 0001-01-01 to 1900-01-01

// Size of a decimal on the wire: one sign byte plus 4, 8, 12 or 16 bytes of magnitude. Precision 9
// fits 4 bytes because 999,999,999 is below 2^32, so it takes 5 in all; precision 10 already takes
// 9.
std::uint8_t decimal_bytes(int precision) {
  if (precision <= 9) return 5;
  if (precision <= 19) return 9;
  if (precision <= 28) return 13;
  return 17;
}

// Bytes needed to count a whole day in units of 10^-scale seconds. Scale 2 gives 8,640,000 units,
// which fits 3 bytes; scale 4 gives 864,000,000, which fits 4; scale 7 gives 864,000,000,000,
// which needs 5. Reader and writer both take the width from here, so they cannot disagree.
int time_bytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// Integer power, so that scaling ticks stays exact. A result beyond 10^18 would overflow; the
// callers here pass 7 minus a scale, or a scale, which stays within 0 to 7.
std::int64_t pow10(int n) {
  std::int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Decides the encoding in both directions: these types travel as code page 1252, other character
// types as UTF-16LE. Values themselves are held as UTF-8.
bool is_narrow(SqlType t) { return t == SqlType::Char || t == SqlType::VarChar || t == SqlType::Text; }

std::string encode_text(const Column& c, const std::string& utf8) {
  return is_narrow(c.type) ? utf8_to_cp1252(utf8) : utf8_to_utf16le(utf8);
}

// The nvarchar text a down-level client gets for a date or time value.
std::string legacy_text(const Value& v, const Column& c) {
  // Cuts, rather than rounds, the 100 ns ticks to the column's scale, then splits whole seconds
  // from the fraction. With scale 3, 37,230,450,000 ticks become 3,723,045 thousandths, so 3723
  // seconds and 45, printed as 01:02:03.045.
  auto time = [&](std::int64_t ticks) {
    std::int64_t unit = pow10(7 - c.scale);
    std::int64_t t = ticks / unit;
    std::int64_t secs = t / pow10(c.scale);
    std::int64_t frac = t % pow10(c.scale);
    char b[96];
    std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    std::string out = b;
    if (c.scale > 0) {
      std::string digits = std::to_string(frac);
      out += '.';
      // The fraction is a plain number, so its leading zeros have to be put back: 45 at scale 3
      // needs one zero to read .045 and not .45.
      out.append(c.scale - digits.size(), '0');
      out += digits;
    }
    return out;
  };
  std::string date = Value::date(v.days()).str();
  switch (c.type) {
    case SqlType::Date:
      return date;
    case SqlType::Time:
      return time(v.ticks());
    case SqlType::DateTime2:
      return date + " " + time(v.ticks());
    default: {
      // The sign is taken off before dividing, because -90 / 60 and -90 % 60 would both be
      // negative. An offset of -90 minutes gives " -01:30". The time in front of it is the local
      // one, not UTC.
      int o = v.offset_minutes(), a = o < 0 ? -o : o;
      char b[16];
      std::snprintf(b, sizeof b, " %c%02d:%02d", o < 0 ? '-' : '+', a / 60, a % 60);
      return date + " " + time(v.ticks()) + b;
    }
  }
}

// Longest text legacy_text can produce for the column, in characters, and so the declared nvarchar
// length. The two must change together. A datetime2 with scale 3 takes 10 for the date, 1 for the
// space, 8 for the time and 4 for ".123", which is 19 + 4 = 23; an offset adds 7 more.
int legacy_length(const Column& c) {
  int frac = c.scale ? c.scale + 1 : 0;
  switch (c.type) {
    case SqlType::Date:
      return 10;
    case SqlType::Time:
      return 8 + frac;
    case SqlType::DateTime2:
      return 19 + frac;
    default:
      return 26 + frac;
  }
}

// Writes a max-length value: the total size, then chunks each led by its own length, then a zero
// length as the end mark. 20,000 bytes go out as chunks of 8000, 8000 and 4000. An empty value has
// no chunks, just the total 0 and the end mark, which keeps it distinct from null.
void write_plp(ByteWriter& w, std::string_view data) {
  w.u64(data.size());
  for (std::size_t i = 0; i < data.size(); i += 8000) {
    std::size_t n = std::min<std::size_t>(8000, data.size() - i);
    w.u32(static_cast<std::uint32_t>(n));
    w.bytes(data.substr(i, n));
  }
  w.u32(0);
}

// Sign byte first (1 for zero and above), then the magnitude with its lowest byte first. `bytes`
// leaves the sign out and may be at most 16, as a larger shift would pass the width of the number.
void write_decimal_magnitude(ByteWriter& w, __int128 v, int bytes) {
  w.u8(v < 0 ? 0 : 1);
  // Negating in the unsigned type keeps the lowest __int128 value defined; negating it as a signed
  // number would overflow.
  unsigned __int128 m = v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  for (int i = 0; i < bytes; ++i) w.u8(static_cast<std::uint8_t>(m >> (8 * i)));
}

// Money is a count of ten-thousandths, so the value must already have scale 4: 1.50 is 15000. The
// 8-byte form sends the high half before the low half, though each half is little-endian, so a
// single u64 would put the halves the wrong way round.
void write_money(ByteWriter& w, const Value& v, bool small) {
  auto units = static_cast<std::int64_t>(v.unscaled());
  if (small) {
    w.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(units)));
  } else {
    w.u32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(units) >> 32));
    w.u32(static_cast<std::uint32_t>(units));
  }
}

void write_datetime(ByteWriter& w, const Value& v, bool small) {
  std::int32_t days = v.days() - kDays1900;
  if (small) {
    w.u16(static_cast<std::uint16_t>(days));
    // The small form counts whole minutes since midnight; seconds are dropped.
    w.u16(static_cast<std::uint16_t>(v.ticks() / (60 * kTicksPerSecond)));
  } else {
    w.u32(static_cast<std::uint32_t>(days));
    // The large form counts 1/300 seconds, rounded to the nearest. 2 ms is 20,000 ticks: (60,000 +
    // 50,000) / 100,000 gives 1, while 1 ms gives 0. One second gives exactly 300. Days before
    // 1900 are negative and pass through the unsigned cast as two's complement, which
    // read_datetime undoes.
    w.u32(static_cast<std::uint32_t>((v.ticks() * 3 + 50'000) / 100'000));
  }
}

// Drops the digits beyond the scale and writes the count in the width time_bytes gives. The type
// description must carry the same scale, since the client derives both unit and width from it.
void write_time(ByteWriter& w, std::int64_t ticks, int scale) {
  w.le(static_cast<std::uint64_t>(ticks / pow10(7 - scale)), time_bytes(scale));
}

// Date and time of a datetimeoffset in UTC, as the wire carries them.
void utc_parts(const Value& v, std::int32_t& days, std::int64_t& ticks) {
  // Value keeps local time plus offset, so the offset is subtracted here and read_time_value adds
  // it back. Working on one tick total lets the date move too: day 10, 00:30 at +60 minutes
  // becomes day 9, 23:30.
  std::int64_t total = static_cast<std::int64_t>(v.days()) * kTicksPerDay + v.ticks() -
                       static_cast<std::int64_t>(v.offset_minutes()) * 60 * kTicksPerSecond;
  days = static_cast<std::int32_t>(total / kTicksPerDay);
  ticks = total % kTicksPerDay;
}

// A variant describes itself: base type token, number of property bytes, the properties, then the
// data. The kind of the value picks the base type, not the column. read_variant is the
// counterpart.
void write_variant(ByteWriter& w, const Value& v) {
  // Built apart because the total length goes first and is known only afterwards. It counts the
  // two header bytes and the properties as well, so the integer 5 has length 6.
  std::string body;
  ByteWriter b(body);
  switch (v.kind()) {
    case Value::Kind::Int:
      // The narrower type is used when the number fits, so 5 is reported as an int and
      // 3,000,000,000 as a bigint.
      if (v.integer() >= INT32_MIN && v.integer() <= INT32_MAX) {
        b.u8(kInt4), b.u8(0), b.u32(static_cast<std::uint32_t>(v.integer()));
      } else {
        b.u8(kInt8), b.u8(0), b.u64(static_cast<std::uint64_t>(v.integer()));
      }
      break;
    case Value::Kind::Bool:
      b.u8(kBit), b.u8(0), b.u8(v.integer() ? 1 : 0);
      break;
    case Value::Kind::Float: {
      std::uint64_t bits;
      double d = v.real();
      std::memcpy(&bits, &d, 8);
      b.u8(kFlt8), b.u8(0), b.u64(bits);
      break;
    }
    case Value::Kind::Decimal:
      // Two properties, precision and scale. The widest precision is declared, which goes with the
      // fixed 16-byte magnitude below.
      b.u8(kNumericN), b.u8(2), b.u8(38), b.u8(v.scale());
      write_decimal_magnitude(b, v.unscaled(), 16);
      break;
    case Value::Kind::Date:
      b.u8(kDateN), b.u8(0), b.le(static_cast<std::uint64_t>(v.days()), 3);
      break;
    case Value::Kind::Time:
      b.u8(kTimeN), b.u8(1), b.u8(7), write_time(b, v.ticks(), 7);
      break;
    case Value::Kind::DateTime:
      b.u8(kDateTime2N), b.u8(1), b.u8(7), write_time(b, v.ticks(), 7), b.le(static_cast<std::uint64_t>(v.days()), 3);
      break;
    case Value::Kind::DateTimeOffset: {
      std::int32_t days;
      std::int64_t ticks;
      utc_parts(v, days, ticks);
      b.u8(kDateTimeOffsetN), b.u8(1), b.u8(7), write_time(b, ticks, 7), b.le(static_cast<std::uint64_t>(days), 3);
      b.u16(static_cast<std::uint16_t>(v.offset_minutes()));
      break;
    }
    case Value::Kind::Guid: {
      b.u8(kGuid), b.u8(0);
      const std::string& g = v.text();
      // The first three groups of a GUID (4, 2 and 2 bytes) are little-endian on the wire while
      // Value holds them in reading order, so bytes are swapped within those groups. The last
      // eight keep their order.
      b.u8(g[3]), b.u8(g[2]), b.u8(g[1]), b.u8(g[0]), b.u8(g[5]), b.u8(g[4]), b.u8(g[7]), b.u8(g[6]);
      b.bytes(std::string_view(g).substr(8));
      break;
    }
    case Value::Kind::Bytes:
      b.u8(kBigVarBin), b.u8(2), b.u16(8000), b.bytes(v.text());
      break;
    default: {
      std::string u = utf8_to_utf16le(v.str());
      // Seven property bytes: five of collation and two of maximum length. The data has no length
      // of its own; the reader takes what is left of the total.
      b.u8(kNVarChar), b.u8(7), b.bytes(std::string_view(kCollation, 5)), b.u16(8000), b.bytes(u);
      break;
    }
  }
  w.u32(static_cast<std::uint32_t>(body.size()));
  w.bytes(body);
}

// A .NET client finds the class for the value by this assembly-qualified name. Any name other than
// geometry and geography is taken to be hierarchyid.
std::string udt_assembly(const std::string& name) {
  std::string type = name == "geometry" ? "SqlGeometry" : name == "geography" ? "SqlGeography" : "SqlHierarchyId";
  return "Microsoft.SqlServer.Types." + type +
         ", Microsoft.SqlServer.Types, Version=11.0.0.0, Culture=neutral, PublicKeyToken=89845dcd8080cc91";
}

// Writes the token and then exactly the fields its kind calls for. The stream has no overall
// length here, so one byte too many or too few would shift everything behind it. Tokens with a
// fixed size, and kDateN, need nothing more and end in the default case.
void write_type_info(ByteWriter& w, const WireColumn& c, std::uint32_t version) {
  w.u8(c.token);
  switch (c.token) {
    case kIntN:
    case kBitN:
    case kFltN:
    case kMoneyN:
    case kDateTimN:
    case kGuid:
      w.u8(static_cast<std::uint8_t>(c.max_bytes));
      break;
    case kDecimalN:
    case kNumericN:
      w.u8(static_cast<std::uint8_t>(c.max_bytes)), w.u8(c.column.precision), w.u8(c.column.scale);
      break;
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN:
      w.u8(c.column.scale);
      break;
    case kBigChar:
    case kBigVarChr:
    case kNChar:
    case kNVarChar:
      w.u16(static_cast<std::uint16_t>(c.max_bytes));
      w.bytes(std::string_view(kCollation, 5));
      break;
    case kBigBinary:
    case kBigVarBin:
      w.u16(static_cast<std::uint16_t>(c.max_bytes));
      break;
    case kText:
    case kNText:
    case kImage:
      w.u32(c.max_bytes);
      if (c.token != kImage) w.bytes(std::string_view(kCollation, 5));
      // From 7.2 on the table name is a list of parts led by their number; here it is sent as a
      // single part.
      if (at_least_72(version)) w.u8(1);
      w.us_varchar(c.table);
      break;
    case kXml:
      // Zero says that no XML schema follows.
      w.u8(0);
      break;
    case kSsVariant:
      w.u32(8009);
      break;
    case kUdt:
      w.u16(0xFFFF);
      w.b_varchar("master");
      w.b_varchar("sys");
      w.b_varchar(c.column.udt_name);
      w.us_varchar(udt_assembly(c.column.udt_name));
      break;
    default:
      break;
  }
}

// Columns read from a client: the token decides the type.
std::optional<WireColumn> column_for_token(std::uint8_t token, ByteReader& r, std::uint32_t version,
                                           bool with_table_name) {
  // Mirrors write_type_info field by field. A token it does not handle ends the parse, because the
  // length of its description, and so the start of the next column, would be unknown.
  WireColumn c;
  c.token = token;
  Column& col = c.column;
  auto fixed = [&](SqlType t, std::uint32_t bytes) {
    col.type = t;
    // These tokens have no null form. In a column list, read_colmetadata later sets this from the
    // column's flags.
    col.nullable = false;
    c.max_bytes = bytes;
  };
  auto sized = [&](SqlType t) {
    col.type = t;
    c.max_bytes = r.u8();
  };
  switch (token) {
    case kInt1:
      fixed(SqlType::TinyInt, 1);
      break;
    case kBit:
      fixed(SqlType::Bit, 1);
      break;
    case kInt2:
      fixed(SqlType::SmallInt, 2);
      break;
    case kInt4:
      fixed(SqlType::Int, 4);
      break;
    case kInt8:
      fixed(SqlType::BigInt, 8);
      break;
    case kFlt4:
      fixed(SqlType::Real, 4);
      break;
    case kFlt8:
      fixed(SqlType::Float, 8);
      break;
    case kMoney:
      fixed(SqlType::Money, 8);
      break;
    case kMoney4:
      fixed(SqlType::SmallMoney, 4);
      break;
    case kDateTime:
      fixed(SqlType::DateTime, 8);
      break;
    case kDateTim4:
      fixed(SqlType::SmallDateTime, 4);
      break;
    case kIntN:
      sized(SqlType::BigInt);
      // One token stands for four integer types, so the size byte, read just before, settles which
      // it is: 2 means smallint, and anything other than 1, 2 or 4 is treated as bigint.
      col.type = c.max_bytes == 1   ? SqlType::TinyInt
                 : c.max_bytes == 2 ? SqlType::SmallInt
                 : c.max_bytes == 4 ? SqlType::Int
                                    : SqlType::BigInt;
      break;
    case kBitN:
      sized(SqlType::Bit);
      break;
    case kFltN:
      sized(SqlType::Float), col.type = c.max_bytes == 4 ? SqlType::Real : SqlType::Float;
      break;
    case kMoneyN:
      sized(SqlType::Money), col.type = c.max_bytes == 4 ? SqlType::SmallMoney : SqlType::Money;
      break;
    case kDateTimN:
      sized(SqlType::DateTime), col.type = c.max_bytes == 4 ? SqlType::SmallDateTime : SqlType::DateTime;
      break;
    case kGuid:
      sized(SqlType::UniqueIdentifier);
      break;
    case kDecimalN:
    case kNumericN:
    case kDecimalLegacy:
    case kNumericLegacy:
      sized(token == kNumericN || token == kNumericLegacy ? SqlType::Numeric : SqlType::Decimal);
      col.precision = r.u8();
      col.scale = r.u8();
      break;
    case kDateN:
      col.type = SqlType::Date;
      break;
    case kTimeN:
      col.type = SqlType::Time, col.scale = r.u8();
      break;
    case kDateTime2N:
      col.type = SqlType::DateTime2, col.scale = r.u8();
      break;
    case kDateTimeOffsetN:
      col.type = SqlType::DateTimeOffset, col.scale = r.u8();
      break;
    case kBigChar:
    case kBigVarChr:
    case kNChar:
    case kNVarChar: {
      c.max_bytes = r.u16();
      r.bytes(5);
      bool wide = token == kNChar || token == kNVarChar;
      bool var = token == kBigVarChr || token == kNVarChar;
      col.type = wide ? (var ? SqlType::NVarChar : SqlType::NChar) : (var ? SqlType::VarChar : SqlType::Char);
      // 0xFFFF is not a size but says that the values come in chunks, so read_value has to use
      // read_plp for them.
      c.plp = c.max_bytes == 0xFFFF;
      // The wire size is in bytes, Column::length in characters: nvarchar sent with 20 is a length
      // of 10, varchar with 20 stays 20.
      col.length = c.plp ? kMax : static_cast<std::int32_t>(wide ? c.max_bytes / 2 : c.max_bytes);
      break;
    }
    case kCharLegacy:
    case kVarCharLegacy:
      c.max_bytes = r.u8();
      r.bytes(5);
      col.type = token == kCharLegacy ? SqlType::Char : SqlType::VarChar;
      col.length = static_cast<std::int32_t>(c.max_bytes);
      break;
    case kBigBinary:
    case kBigVarBin:
      c.max_bytes = r.u16();
      col.type = token == kBigBinary ? SqlType::Binary : SqlType::VarBinary;
      c.plp = c.max_bytes == 0xFFFF;
      col.length = c.plp ? kMax : static_cast<std::int32_t>(c.max_bytes);
      break;
    case kBinaryLegacy:
    case kVarBinaryLegacy:
      c.max_bytes = r.u8();
      col.type = token == kBinaryLegacy ? SqlType::Binary : SqlType::VarBinary;
      col.length = static_cast<std::int32_t>(c.max_bytes);
      break;
    case kText:
    case kNText:
    case kImage:
      c.max_bytes = r.u32();
      if (token != kImage) r.bytes(5);
      col.type = token == kText ? SqlType::Text : token == kNText ? SqlType::NText : SqlType::Image;
      col.length = static_cast<std::int32_t>(c.max_bytes);
      // The table name is present in a column list but not in each place a type is described, so
      // the caller has to say. Of a name in several parts the last one read is kept.
      if (with_table_name) {
        if (at_least_72(version)) {
          int parts = r.u8();
          for (int i = 0; i < parts; ++i) c.table = r.us_varchar();
        } else {
          c.table = r.us_varchar();
        }
      }
      break;
    case kXml:
      col.type = SqlType::Xml, c.plp = true;
      // A non-zero byte announces three schema names. They are not used but must be read to reach
      // the next field.
      if (r.u8()) r.b_varchar(), r.b_varchar(), r.us_varchar();
      break;
    case kSsVariant:
      col.type = SqlType::SqlVariant, c.max_bytes = r.u32();
      break;
    case kNullType:
      col.type = SqlType::Int;
      break;
    default:
      return std::nullopt;
  }
  // The reads above are not checked one by one; a description cut short is caught here.
  if (r.failed) return std::nullopt;
  c.declared = col;
  return c;
}

// Joins the chunks until the zero length. The total is looked at only for the null mark, so the
// chunks alone decide the size. Running out of input ends the loop too and returns what was
// gathered; read_value then rejects it through r.failed.
std::optional<std::string> read_plp(ByteReader& r) {
  std::uint64_t total = r.u64();
  if (total == kPlpNull) return std::nullopt;
  std::string out;
  for (;;) {
    std::uint32_t n = r.u32();
    if (n == 0 || r.failed) break;
    out.append(r.bytes(n));
  }
  return out;
}

// `len` counts the sign byte, hence the i + 1 in the loop. With length 5 the bytes 01 39 30 00 00
// are positive 12345, which at scale 2 is 123.45.
Value read_decimal(ByteReader& r, std::size_t len, std::uint8_t scale) {
  bool positive = r.u8() == 1;
  unsigned __int128 m = 0;
  for (std::size_t i = 0; i + 1 < len; ++i) m |= static_cast<unsigned __int128>(r.u8()) << (8 * i);
  __int128 v = static_cast<__int128>(m);
  return Value::decimal(positive ? v : -v, scale);
}

Value read_datetime(ByteReader& r, bool small) {
  if (small) {
    std::int32_t days = r.u16();
    std::int64_t minutes = r.u16();
    return Value::datetime(kDays1900 + days, minutes * 60 * kTicksPerSecond);
  }
  auto days = static_cast<std::int32_t>(r.u32());
  std::int64_t t300 = r.u32();
  // Converts 1/300 seconds to ticks, cutting the remainder: 1 becomes 33,333 ticks. The rounding
  // in write_datetime turns that into 1 again, so a value survives the round trip.
  return Value::datetime(kDays1900 + days, t300 * 100'000 / 3);
}

Value read_money(ByteReader& r, bool small) {
  if (small) return Value::decimal(static_cast<std::int32_t>(r.u32()), 4);
  // The high half comes first, as in write_money. The two reads are separate statements because
  // their order within one expression would not be fixed.
  std::uint64_t hi = r.u32();
  std::uint64_t lo = r.u32();
  return Value::decimal(static_cast<std::int64_t>((hi << 32) | lo), 4);
}

Value read_float(ByteReader& r, bool small) {
  if (small) {
    std::uint32_t bits = r.u32();
    float f;
    std::memcpy(&f, &bits, 4);
    return Value(static_cast<double>(f));
  }
  std::uint64_t bits = r.u64();
  double d;
  std::memcpy(&d, &bits, 8);
  return Value(d);
}

Value read_guid(ByteReader& r) {
  std::string_view b = r.bytes(16);
  if (b.size() != 16) return Value();
  std::array<std::uint8_t, 16> g{};
  // The same swaps as on writing; applying them twice gives back the original order, so one table
  // describes both directions.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) g[i] = static_cast<std::uint8_t>(b[order[i]]);
  return Value::guid(g);
}

// Reads the time, then the days, then the offset, stopping where the type has no more parts. For
// datetimeoffset the wire holds UTC, so the offset is added to get local time, which may change
// the day: day 9, 23:30 at +60 minutes becomes day 10, 00:30.
Value read_time_value(ByteReader& r, SqlType type, int scale) {
  std::int64_t ticks = static_cast<std::int64_t>(r.le(time_bytes(scale))) * pow10(7 - scale);
  if (type == SqlType::Time) return Value::time(ticks);
  auto days = static_cast<std::int32_t>(r.le(3));
  if (type == SqlType::DateTime2) return Value::datetime(days, ticks);
  auto offset = static_cast<std::int16_t>(r.u16());
  std::int64_t total =
      static_cast<std::int64_t>(days) * kTicksPerDay + ticks + static_cast<std::int64_t>(offset) * 60 * kTicksPerSecond;
  return Value::datetimeoffset(static_cast<std::int32_t>(total / kTicksPerDay), total % kTicksPerDay, offset);
}

Value text_value(const Column& c, std::string_view bytes) {
  return Value(is_narrow(c.type) ? cp1252_to_utf8(bytes) : utf16le_to_utf8(bytes));
}

std::optional<Value> read_variant(ByteReader& r, std::uint32_t total) {
  // The end is fixed before anything is read, and the seek at the bottom goes there whatever the
  // base type consumed, so the next value starts at the right place.
  std::size_t end = r.pos() + total;
  std::uint8_t base = r.u8();
  std::uint8_t prop_bytes = r.u8();
  ByteReader props(r.bytes(prop_bytes));
  WireColumn c;
  c.token = base;
  // What remains after header and properties is the data, and for strings and decimals this is the
  // only length there is. An nvarchar "ab" has a total of 13: 2 header bytes, 7 of properties and
  // 4 of data.
  std::size_t data = end - r.pos();
  Value v;
  switch (base) {
    case kInt1:
      v = Value(static_cast<int>(r.u8()));
      break;
    case kBit:
      v = Value(r.u8() != 0);
      break;
    case kInt2:
      v = Value(static_cast<int>(static_cast<std::int16_t>(r.u16())));
      break;
    case kInt4:
      v = Value(static_cast<int>(r.u32()));
      break;
    case kInt8:
      v = Value(static_cast<long long>(r.u64()));
      break;
    case kFlt4:
      v = read_float(r, true);
      break;
    case kFlt8:
      v = read_float(r, false);
      break;
    case kMoney:
      v = read_money(r, false);
      break;
    case kMoney4:
      v = read_money(r, true);
      break;
    case kDateTime:
      v = read_datetime(r, false);
      break;
    case kDateTim4:
      v = read_datetime(r, true);
      break;
    case kGuid:
      v = read_guid(r);
      break;
    case kDateN:
      v = Value::date(static_cast<std::int32_t>(r.le(3)));
      break;
    case kDecimalN:
    case kNumericN: {
      // Precision comes first and is dropped; the next property byte is the scale.
      props.u8();
      v = read_decimal(r, data, props.u8());
      break;
    }
    case kTimeN:
      v = read_time_value(r, SqlType::Time, props.u8());
      break;
    case kDateTime2N:
      v = read_time_value(r, SqlType::DateTime2, props.u8());
      break;
    case kDateTimeOffsetN:
      v = read_time_value(r, SqlType::DateTimeOffset, props.u8());
      break;
    case kBigVarBin:
    case kBigBinary:
      v = Value::bytes(std::string(r.bytes(data)));
      break;
    case kBigVarChr:
    case kBigChar:
      v = Value(cp1252_to_utf8(r.bytes(data)));
      break;
    case kNVarChar:
    case kNChar:
      v = Value(utf16le_to_utf8(r.bytes(data)));
      break;
    default:
      return std::nullopt;
  }
  r.seek(end);
  return v;
}

}  // namespace

std::string_view collation_bytes() { return std::string_view(kCollation, 5); }

// Chooses how a column is sent to a client of this version. `declared` keeps the type the table
// has, while `column` holds the one that travels; write_value compares the two to see when a date
// or time must become text.
WireColumn wire_column(const Column& declared, std::uint32_t version) {
  WireColumn w;
  w.declared = declared;
  Column c = declared;
  bool temporal = c.type == SqlType::Date || c.type == SqlType::Time || c.type == SqlType::DateTime2 ||
                  c.type == SqlType::DateTimeOffset;
  if (!at_least_73(version) && temporal) {
    // The length must be worked out before the type is overwritten, since it depends on the
    // temporal type. It also replaces any max length, so the next step does not turn the column
    // into ntext.
    c.length = legacy_length(c);
    c.type = SqlType::NVarChar;
  }
  // Clients before 7.2 know neither chunked values nor xml, so these become the old text and image
  // types, which carry a four-byte length instead.
  if (!at_least_72(version)) {
    if (c.is_max() && c.type == SqlType::VarChar) c.type = SqlType::Text;
    if ((c.is_max() && c.type == SqlType::NVarChar) || c.type == SqlType::Xml) c.type = SqlType::NText;
    if ((c.is_max() && c.type == SqlType::VarBinary) || c.type == SqlType::Udt) c.type = SqlType::Image;
  }
  w.column = c;
  bool n = c.nullable;
  // A nullable column needs the token with a length byte, as the fixed one cannot express null. An
  // int gets kInt4 when not nullable and kIntN with size 4 otherwise.
  auto pick = [&](std::uint8_t fixed, std::uint8_t var, std::uint32_t bytes) {
    w.token = n ? var : fixed;
    w.max_bytes = bytes;
  };
  switch (c.type) {
    case SqlType::Bit:
      pick(kBit, kBitN, 1);
      break;
    case SqlType::TinyInt:
      pick(kInt1, kIntN, 1);
      break;
    case SqlType::SmallInt:
      pick(kInt2, kIntN, 2);
      break;
    case SqlType::Int:
      pick(kInt4, kIntN, 4);
      break;
    case SqlType::BigInt:
      pick(kInt8, kIntN, 8);
      break;
    case SqlType::Real:
      pick(kFlt4, kFltN, 4);
      break;
    case SqlType::Float:
      pick(kFlt8, kFltN, 8);
      break;
    case SqlType::Money:
      pick(kMoney, kMoneyN, 8);
      break;
    case SqlType::SmallMoney:
      pick(kMoney4, kMoneyN, 4);
      break;
    case SqlType::DateTime:
      pick(kDateTime, kDateTimN, 8);
      break;
    case SqlType::SmallDateTime:
      pick(kDateTim4, kDateTimN, 4);
      break;
    case SqlType::Decimal:
      w.token = kDecimalN, w.max_bytes = decimal_bytes(c.precision);
      break;
    case SqlType::Numeric:
      w.token = kNumericN, w.max_bytes = decimal_bytes(c.precision);
      break;
    case SqlType::Date:
      // The temporal tokens have no size in their description, so max_bytes is left alone for
      // them.
      w.token = kDateN;
      break;
    case SqlType::Time:
      w.token = kTimeN;
      break;
    case SqlType::DateTime2:
      w.token = kDateTime2N;
      break;
    case SqlType::DateTimeOffset:
      w.token = kDateTimeOffsetN;
      break;
    case SqlType::Char:
      w.token = kBigChar, w.max_bytes = static_cast<std::uint32_t>(c.length);
      break;
    case SqlType::VarChar:
      w.token = kBigVarChr, w.plp = c.is_max(), w.max_bytes = c.is_max() ? 0xFFFF : c.length;
      break;
    case SqlType::NChar:
      w.token = kNChar, w.max_bytes = static_cast<std::uint32_t>(c.length) * 2;
      break;
    case SqlType::NVarChar:
      // Sizes are in bytes, two for each UTF-16 unit: nvarchar(50) is announced as 100. A max
      // column gets 0xFFFF, and `plp` makes write_value send chunks to match.
      w.token = kNVarChar, w.plp = c.is_max(), w.max_bytes = c.is_max() ? 0xFFFF : c.length * 2;
      break;
    case SqlType::Text:
      w.token = kText, w.max_bytes = 0x7FFFFFFF;
      break;
    case SqlType::NText:
      w.token = kNText, w.max_bytes = 0x7FFFFFFE;
      break;
    case SqlType::Image:
      w.token = kImage, w.max_bytes = 0x7FFFFFFF;
      break;
    case SqlType::Binary:
      w.token = kBigBinary, w.max_bytes = static_cast<std::uint32_t>(c.length);
      break;
    case SqlType::VarBinary:
      w.token = kBigVarBin, w.plp = c.is_max(), w.max_bytes = c.is_max() ? 0xFFFF : c.length;
      break;
    case SqlType::UniqueIdentifier:
      w.token = kGuid, w.max_bytes = 16;
      break;
    case SqlType::Xml:
      w.token = kXml, w.plp = true;
      break;
    case SqlType::SqlVariant:
      w.token = kSsVariant, w.max_bytes = 8009;
      break;
    case SqlType::Udt:
      w.token = kUdt, w.plp = true, w.max_bytes = 0xFFFF;
      break;
  }
  return w;
}

// Announces the columns; the rows that follow must use the same list and version. For each column:
// user type, flags, type description, name. read_colmetadata expects this order.
void write_colmetadata(std::string& out, const std::vector<WireColumn>& cols, std::uint32_t version) {
  ByteWriter w(out);
  w.u8(kColMetadata);
  w.u16(static_cast<std::uint16_t>(cols.size()));
  for (const auto& c : cols) {
    // The user type, always zero here, grew from two to four bytes with 7.2.
    if (at_least_72(version))
      w.u32(0);
    else
      w.u16(0);
    std::uint16_t flags = c.column.nullable ? 0x01 : 0x00;
    flags |= c.declared.identity ? 0x10 : 0x04;  // identity: read-only; other columns read/write
    w.u16(flags);
    write_type_info(w, c, version);
    w.b_varchar(c.column.name);
  }
}

// The token decides the framing (length byte, two-byte length, chunks or none) and the column type
// decides the content. A null needs a token with a null form: after a fixed token such as kInt4,
// the zero written for it would be read as data.
void write_value(std::string& out, const WireColumn& c, const Value& v, std::uint32_t version) {
  ByteWriter w(out);
  if (v.is_null()) {
    switch (c.token) {
      case kBigChar:
      case kBigVarChr:
      case kNChar:
      case kNVarChar:
      case kBigBinary:
      case kBigVarBin:
        // The null mark has to match the length form of the column: eight bytes of ones for
        // chunked values, two otherwise. A length of zero would mean an empty string instead.
        if (c.plp)
          w.u64(kPlpNull);
        else
          w.u16(0xFFFF);
        break;
      case kXml:
      case kUdt:
        w.u64(kPlpNull);
        break;
      case kSsVariant:
        w.u32(0);
        break;
      default:
        w.u8(0);
        break;  // every nullable one-byte-length form, text pointers included
    }
    return;
  }
  const Column& col = c.column;
  bool nullable_form =
      c.token == kIntN || c.token == kBitN || c.token == kFltN || c.token == kMoneyN || c.token == kDateTimN;
  // Fixed tokens get no length byte. Decimals, dates and GUIDs are not in this list because their
  // cases below write the length themselves.
  if (nullable_form) w.u8(static_cast<std::uint8_t>(c.max_bytes));
  switch (col.type) {
    case SqlType::Bit:
      w.u8(v.integer() ? 1 : 0);
      break;
    case SqlType::TinyInt:
    case SqlType::SmallInt:
    case SqlType::Int:
    case SqlType::BigInt:
      // Keeps the low 1, 2, 4 or 8 bytes; for a negative number these are its two's complement
      // form at that size, so -1 as smallint is FF FF.
      w.le(static_cast<std::uint64_t>(v.integer()), static_cast<int>(c.max_bytes));
      break;
    case SqlType::Real: {
      float f = static_cast<float>(v.real());
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      w.u32(bits);
      break;
    }
    case SqlType::Float: {
      double d = v.real();
      std::uint64_t bits;
      std::memcpy(&bits, &d, 8);
      w.u64(bits);
      break;
    }
    case SqlType::Money:
      write_money(w, v, false);
      break;
    case SqlType::SmallMoney:
      write_money(w, v, true);
      break;
    case SqlType::DateTime:
      write_datetime(w, v, false);
      break;
    case SqlType::SmallDateTime:
      write_datetime(w, v, true);
      break;
    case SqlType::Decimal:
    case SqlType::Numeric:
      w.u8(static_cast<std::uint8_t>(c.max_bytes));
      // max_bytes includes the sign byte, which the helper writes on its own, hence one less.
      write_decimal_magnitude(w, v.unscaled(), static_cast<int>(c.max_bytes) - 1);
      break;
    case SqlType::Date:
      w.u8(3), w.le(static_cast<std::uint64_t>(v.days()), 3);
      break;
    case SqlType::Time:
      w.u8(static_cast<std::uint8_t>(time_bytes(col.scale))), write_time(w, v.ticks(), col.scale);
      break;
    case SqlType::DateTime2:
      w.u8(static_cast<std::uint8_t>(time_bytes(col.scale) + 3));
      write_time(w, v.ticks(), col.scale);
      w.le(static_cast<std::uint64_t>(v.days()), 3);
      break;
    case SqlType::DateTimeOffset: {
      std::int32_t days;
      std::int64_t ticks;
      utc_parts(v, days, ticks);
      // The length covers the time, three bytes of days and two of offset: at scale 7 that is 5 +
      // 5 = 10.
      w.u8(static_cast<std::uint8_t>(time_bytes(col.scale) + 5));
      write_time(w, ticks, col.scale);
      w.le(static_cast<std::uint64_t>(days), 3);
      w.u16(static_cast<std::uint16_t>(v.offset_minutes()));
      break;
    }
    case SqlType::UniqueIdentifier: {
      const std::string& g = v.text();
      w.u8(16);
      w.u8(g[3]), w.u8(g[2]), w.u8(g[1]), w.u8(g[0]), w.u8(g[5]), w.u8(g[4]), w.u8(g[7]), w.u8(g[6]);
      w.bytes(std::string_view(g).substr(8));
      break;
    }
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::NChar:
    case SqlType::NVarChar:
    case SqlType::Binary:
    case SqlType::VarBinary: {
      bool binary = col.type == SqlType::Binary || col.type == SqlType::VarBinary;
      bool legacy = c.declared.type != col.type;  // a date or time sent to an older client as text
      std::string data = binary ? v.text() : encode_text(col, legacy ? legacy_text(v, c.declared) : v.text());
      if (c.plp) {
        write_plp(w, data);
      } else {
        // 0xFFFF is the null mark in this field, so data sent this way must be shorter than that.
        w.u16(static_cast<std::uint16_t>(data.size()));
        w.bytes(data);
      }
      break;
    }
    case SqlType::Text:
    case SqlType::NText:
    case SqlType::Image: {
      std::string data = col.type == SqlType::Image ? v.text() : encode_text(col, v.text());
      // A value of these types starts with the length of a text pointer, and zero there means
      // null. The pointer must therefore be present although its content is a filler; read_value
      // skips pointer and timestamp in the same way.
      w.u8(16);
      w.bytes(std::string(16, '\x01'));  // text pointer
      w.bytes(std::string(8, '\0'));     // timestamp
      w.u32(static_cast<std::uint32_t>(data.size()));
      w.bytes(data);
      break;
    }
    case SqlType::Xml:
      write_plp(w, utf8_to_utf16le(v.text()));
      break;
    case SqlType::Udt:
      write_plp(w, v.text());
      break;
    case SqlType::SqlVariant:
      write_variant(w, v);
      break;
  }
  (void)version;
}

// Writes one row, which needs a value for each column. When a value is null and the client knows
// 7.3, the compact form is used: a bitmap names the nulls, and they take no further space.
void write_row(std::string& out, const std::vector<WireColumn>& cols, const Row& row, std::uint32_t version) {
  bool any_null = false;
  for (const auto& v : row) any_null = any_null || v.is_null();
  ByteWriter w(out);
  if (any_null && at_least_73(version)) {
    w.u8(kNbcRow);
    // One bit per column, lowest bit first, rounded up to whole bytes. Ten columns take (10 + 7) /
    // 8 = 2 bytes, and a null in the column with index 9 sets bit 1 of the second byte. The bitmap
    // has to go out before any value.
    std::string bitmap((cols.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (row[i].is_null()) bitmap[i / 8] = static_cast<char>(bitmap[i / 8] | (1 << (i % 8)));
    w.bytes(bitmap);
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (!row[i].is_null()) write_value(out, cols[i], row[i], version);
    return;
  }
  w.u8(kRow);
  for (std::size_t i = 0; i < cols.size(); ++i) write_value(out, cols[i], row[i], version);
}

// The row count has eight bytes from 7.2 on and four before; an older client gets the low half of
// a larger count.
void write_done(std::string& out, Token token, std::uint16_t status, std::uint16_t cur_cmd, std::uint64_t count,
                std::uint32_t version) {
  ByteWriter w(out);
  w.u8(token);
  w.u16(status);
  w.u16(cur_cmd);
  if (at_least_72(version))
    w.u64(count);
  else
    w.u32(static_cast<std::uint32_t>(count));
}

// A token whose body follows a two-byte length.
void write_framed(std::string& out, std::uint8_t token, std::string_view body) {
  // The length field has 16 bits, so a body must stay below 65,536 bytes. Callers build the body
  // first because its length goes in front.
  ByteWriter w(out);
  w.u8(token);
  w.u16(static_cast<std::uint16_t>(body.size()));
  w.bytes(body);
}

// Serves errors and notices alike: the token passed in tells them apart, and the body has the same
// layout. The line number is four bytes wide from 7.2 on and two before.
void write_message(std::string& out, Token token, const ServerMessage& m, std::string_view server,
                   std::uint32_t version) {
  std::string body;
  ByteWriter b(body);
  b.u32(static_cast<std::uint32_t>(m.number));
  b.u8(m.state);
  b.u8(m.severity);
  b.us_varchar(m.text);
  b.b_varchar(server);
  b.b_varchar(m.procedure);
  if (at_least_72(version))
    b.u32(static_cast<std::uint32_t>(m.line));
  else
    b.u16(static_cast<std::uint16_t>(m.line));
  write_framed(out, token, body);
}

// For changes whose values are text. The new value comes before the old one.
void write_envchange(std::string& out, std::uint8_t type, std::string_view new_value, std::string_view old_value) {
  std::string body;
  ByteWriter b(body);
  b.u8(type);
  b.b_varchar(new_value);
  b.b_varchar(old_value);
  write_framed(out, kEnvChange, body);
}

// For changes whose values are raw bytes: the length is a count of bytes, not characters, and
// nothing is converted. It is a single byte, so each value may have at most 255.
void write_envchange_bytes(std::string& out, std::uint8_t type, std::string_view new_value,
                           std::string_view old_value) {
  std::string body;
  ByteWriter b(body);
  b.u8(type);
  b.u8(static_cast<std::uint8_t>(new_value.size()));
  b.bytes(new_value);
  b.u8(static_cast<std::uint8_t>(old_value.size()));
  b.bytes(old_value);
  write_framed(out, kEnvChange, body);
}

void write_loginack(std::string& out, std::uint32_t version, std::string_view program, std::uint32_t program_version) {
  std::string body;
  ByteWriter b(body);
  b.u8(1);  // T-SQL
  // Both versions in this token go out with the highest byte first, unlike the little-endian
  // numbers around them.
  b.u32_be(version);
  b.b_varchar(program);
  b.u32_be(program_version);
  write_framed(out, kLoginAck, body);
}

void write_return_status(std::string& out, std::int32_t status) {
  ByteWriter w(out);
  w.u8(kReturnStatus);
  w.u32(static_cast<std::uint32_t>(status));
}

// An empty input is told apart here, before a token of a failed read could be taken for a real
// one.
std::optional<WireColumn> read_type_info(ByteReader& r, std::uint32_t version, bool with_table_name) {
  std::uint8_t token = r.u8();
  if (r.failed) return std::nullopt;
  return column_for_token(token, r, version, with_table_name);
}

// Decodes one value as the column describes it. nullopt means the bytes could not be decoded,
// while a null in the data comes back as a Value left at its default. The two must not be mixed up
// by callers.
std::optional<Value> read_value(ByteReader& r, const WireColumn& c) {
  const Column& col = c.column;
  Value v;
  switch (c.token) {
    case kInt1:
    case kBit:
    case kInt2:
    case kInt4:
    case kInt8:
    case kFlt4:
    case kFlt8:
    case kMoney:
    case kMoney4:
    case kDateTime:
    case kDateTim4:
    case kIntN:
    case kBitN:
    case kFltN:
    case kMoneyN:
    case kDateTimN: {
      bool prefixed =
          c.token == kIntN || c.token == kBitN || c.token == kFltN || c.token == kMoneyN || c.token == kDateTimN;
      // The nullable tokens carry a length with each value; for the fixed ones it comes from the
      // column, which is never zero, so the null check below only applies to the former.
      std::size_t len = prefixed ? r.u8() : c.max_bytes;
      if (len == 0) break;
      switch (col.type) {
        case SqlType::Bit:
          v = Value(r.u8() != 0);
          break;
        case SqlType::TinyInt:
          v = Value(static_cast<int>(r.u8()));
          break;
        case SqlType::SmallInt:
          v = Value(static_cast<int>(static_cast<std::int16_t>(r.u16())));
          break;
        case SqlType::Int:
          v = Value(static_cast<int>(static_cast<std::int32_t>(r.u32())));
          break;
        case SqlType::BigInt:
          v = Value(static_cast<long long>(r.u64()));
          break;
        case SqlType::Real:
        case SqlType::Float:
          // The length tells the 4-byte form from the 8-byte one, here and for money and datetime
          // below.
          v = read_float(r, len == 4);
          break;
        case SqlType::Money:
        case SqlType::SmallMoney:
          v = read_money(r, len == 4);
          break;
        default:
          v = read_datetime(r, len == 4);
          break;
      }
      break;
    }
    case kGuid: {
      std::size_t len = r.u8();
      // Any other length is skipped so that reading can go on behind it; zero, the null mark,
      // takes this way too.
      if (len == 16)
        v = read_guid(r);
      else
        r.bytes(len);
      break;
    }
    case kDecimalN:
    case kNumericN:
    case kDecimalLegacy:
    case kNumericLegacy: {
      std::size_t len = r.u8();
      if (len) v = read_decimal(r, len, col.scale);
      break;
    }
    case kDateN:
      if (r.u8()) v = Value::date(static_cast<std::int32_t>(r.le(3)));
      break;
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN:
      // The length byte only tells null from not null; the number of bytes read follows from type
      // and scale.
      if (r.u8()) v = read_time_value(r, col.type, col.scale);
      break;
    case kBigChar:
    case kBigVarChr:
    case kNChar:
    case kNVarChar:
    case kBigBinary:
    case kBigVarBin:
    case kXml:
    case kUdt: {
      std::optional<std::string> data;
      if (c.plp) {
        data = read_plp(r);
      } else {
        std::uint16_t len = r.u16();
        // 0xFFFF is null, while zero gives an empty string, so the two stay distinct.
        if (len != 0xFFFF) data = std::string(r.bytes(len));
      }
      if (!data) break;
      bool wide = col.type == SqlType::NChar || col.type == SqlType::NVarChar || col.type == SqlType::Xml;
      if (wide && data->size() % 2) return std::nullopt;  // UTF-16 text of an odd number of bytes
      if (col.type == SqlType::Binary || col.type == SqlType::VarBinary || col.type == SqlType::Udt)
        v = Value::bytes(std::move(*data));
      else
        v = text_value(col, *data);
      break;
    }
    case kCharLegacy:
    case kVarCharLegacy:
    case kBinaryLegacy:
    case kVarBinaryLegacy: {
      // These old forms have no null mark here: a length of zero gives an empty value.
      std::size_t len = r.u8();
      std::string data(r.bytes(len));
      if (col.type == SqlType::Binary || col.type == SqlType::VarBinary)
        v = Value::bytes(std::move(data));
      else
        v = text_value(col, data);
      break;
    }
    case kText:
    case kNText:
    case kImage: {
      std::size_t ptr = r.u8();
      // No text pointer means null, and then neither the timestamp nor a length follows.
      if (ptr == 0) break;
      r.bytes(ptr);
      r.bytes(8);
      std::uint32_t len = r.u32();
      std::string_view data = r.bytes(len);
      // As with nvarchar, UTF-16 data must have an even number of bytes.
      if (col.type == SqlType::NText && len % 2) return std::nullopt;
      v = col.type == SqlType::Image ? Value::bytes(std::string(data)) : text_value(col, data);
      break;
    }
    case kSsVariant: {
      std::uint32_t len = r.u32();
      if (len == 0) break;
      auto inner = read_variant(r, len);
      if (!inner) return std::nullopt;
      v = *inner;
      break;
    }
    case kNullType:
      break;
    default:
      return std::nullopt;
  }
  // One check for all the reads above: a value that ran past the end of the input is thrown away
  // instead of being returned half read.
  if (r.failed) return std::nullopt;
  return v;
}

std::optional<std::vector<WireColumn>> read_colmetadata(ByteReader& r, std::uint32_t version) {
  std::uint16_t count = r.u16();
  std::vector<WireColumn> cols;
  // This count means that no column descriptions follow. It gives an empty list, which is
  // different from the nullopt of a malformed one.
  if (count == 0xFFFF) return cols;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (at_least_72(version))
      r.u32();
    else
      r.u16();
    std::uint16_t flags = r.u16();
    auto c = read_type_info(r, version, true);
    if (!c) return std::nullopt;
    // The flags overrule the guess made from the token. These fields and the name are known only
    // now, so `declared`, already filled by column_for_token, is copied again below to stay equal
    // to `column`.
    c->column.nullable = (flags & 1) != 0;
    c->column.identity = (flags & 0x10) != 0;
    c->column.name = r.b_varchar();
    c->declared = c->column;
    if (r.failed) return std::nullopt;
    cols.push_back(std::move(*c));
  }
  return cols;
}

}  // namespace kv::test::tds
