/*
 * Decodes one cell's raw bytes into a `SqlServerValue`, then renders that value as JSON or as
 * text. `sqlserver_wire_type` derives the declared type from the library's own;
 * `sqlserver_cell_value` takes both, picks the decoding by the declared one and asks the other
 * only where bytes may have come as text. Numbers, money and dates pass through the small layout
 * structs below, copied out by `read`, and end as exact decimal text or as a civil date and time.
 * Bytes whose width fits no layout become Null, not an error, so `sqlserver_unreadable_reason` is
 * the place where a column can be refused with a message.
 */
#include "database/sqlserver/sqlserver_cells.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace kv::database {

namespace {

// Keeps the last two digits with a leading zero: 7 gives "07", 123 gives "23".
std::string two(unsigned v) {
  v %= 100;
  return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// RFC 3339 with the value's own offset: fraction only when not zero (3, 6 or 9 digits), offset
// always as +hh:mm.
std::string offset_text(const CivilDateTime& local, std::int32_t offset_seconds) {
  std::string out = datetime_text(local, 'T');
  // The sign is written apart from the absolute value, so an offset under an hour keeps its minus:
  // -1800 gives "-00:30", and -19800 gives "-05:30".
  const std::int32_t a = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  out += offset_seconds < 0 ? '-' : '+';
  out += two(static_cast<unsigned>(a / 3600)) + ":" + two(static_cast<unsigned>(a / 60 % 60));
  return out;
}

// Layouts of the client library's host-order structures.
struct Money8 {
  std::int32_t high;
  std::uint32_t low;
};
struct DateTime8 {
  std::int32_t days;  // since 1900-01-01
  std::int32_t time;  // 1/300 s since midnight
};
struct DateTime4 {
  std::uint16_t days;
  std::uint16_t minutes;
};
// The bit-fields add up to 16 bits and share one unit after `offset`. Field order and widths must
// stay as they are, because `read` copies the bytes straight over the struct.
struct DateTimeAll {
  std::uint64_t time;   // 100 ns units since midnight
  std::int32_t date;    // days since 1900-01-01
  std::int16_t offset;  // minutes
  std::uint16_t time_prec : 3;
  std::uint16_t reserved : 10;
  std::uint16_t has_time : 1;
  std::uint16_t has_date : 1;
  std::uint16_t has_offset : 1;
};
struct Numeric {
  unsigned char precision;
  unsigned char scale;
  unsigned char array[33];  // sign byte (1 = negative), then the magnitude big-endian
};

constexpr std::int64_t kDays1900 = -25567;  // 1900-01-01 in days since 1970-01-01

// Copies instead of casting the pointer, since the cell's bytes need not be aligned for `T`. Too
// few bytes return false and leave `out` untouched; surplus bytes are ignored.
template <class T>
bool read(std::string_view b, T& out) {
  if (b.size() < sizeof(T)) return false;
  std::memcpy(&out, b.data(), sizeof(T));
  return true;
}

SqlServerValue make(SqlServerValue::Kind k) {
  SqlServerValue v;
  v.kind = k;
  return v;
}

SqlServerValue integer(std::int64_t i) {
  SqlServerValue v = make(SqlServerValue::Kind::Integer);
  v.integer = i;
  return v;
}

SqlServerValue decimal(std::string text) {
  SqlServerValue v = make(SqlServerValue::Kind::Decimal);
  v.text = std::move(text);
  return v;
}

// Money is a count of ten-thousandths; written exactly without trailing zeros (12.34, 5).
SqlServerValue money(std::int64_t units) {
  // The negation is done in unsigned 128-bit arithmetic, so even the smallest 64-bit value has a
  // magnitude; negating it as a signed 64-bit number would overflow.
  std::string t = exact_numeric_text(units < 0, units < 0 ? 0 - static_cast<unsigned __int128>(units) : units, 4);
  while (t.back() == '0') t.pop_back();
  // With scale 4 there is always a point, so the stripping of zeros stops there and the zeros of
  // the whole part survive: 1000000 units go from "100.0000" to "100." to "100".
  if (t.back() == '.') t.pop_back();
  return decimal(std::move(t));
}

// Moves the day count from the 1900 epoch to the 1970 one: day 0 becomes -25567, which is
// 1900-01-01. Days before 1900 come in as negative numbers.
SqlServerValue datetime_value(SqlServerValue::Kind k, std::int64_t days_since_1900, std::int64_t nanos) {
  SqlServerValue v = make(k);
  v.datetime.date = civil::date_from_days(days_since_1900 + kDays1900);
  v.datetime.time = time_from_nanos(nanos);
  return v;
}

// Asked about declared types as well as library types, so it lists both the older and the newer
// character codes.
bool is_text_type(std::uint32_t t) {
  using namespace tds;
  return t == kChar || t == kVarChar || t == kBigChar || t == kBigVarChar || t == kNChar || t == kNVarChar ||
         t == kText || t == kNText || t == kXml;
}

// "YYYY-MM-DD", "hh:mm:ss[.fffffff]", "YYYY-MM-DD hh:mm:ss[.f…]" and a trailing " +hh:mm", for
// a client that hands date and time types over as text.
bool parse_fixed(std::string_view s, std::size_t at, std::size_t n, unsigned& out) {
  // The length is checked before any character is read, so callers may pass positions past the end
  // of a short text and simply get false.
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// Finds the fields by position, not by searching for separators, and returns none when a required
// field is cut short or not numeric. `wire` decides which parts the text must have.
std::optional<SqlServerValue> date_time_from_text(std::uint32_t wire, std::string_view s) {
  using K = SqlServerValue::Kind;
  SqlServerValue v;
  std::size_t i = 0;
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // A time has no date part, so its fields start at position 0 and the date keeps its default.
  if (wire != tds::kTimeN) {
    if (!parse_fixed(s, 0, 4, y) || !parse_fixed(s, 5, 2, mo) || !parse_fixed(s, 8, 2, d)) return std::nullopt;
    v.datetime.date = CivilDate{static_cast<int>(y), mo, d};
    i = 10;
    // The comma expression sets the kind first and then returns `v`; the returns below work the
    // same way.
    if (wire == tds::kDateN) return v.kind = K::Date, v;
    if (i < s.size() && (s[i] == ' ' || s[i] == 'T')) ++i;
  }
  if (!parse_fixed(s, i, 2, h) || !parse_fixed(s, i + 3, 2, mi) || !parse_fixed(s, i + 6, 2, se)) return std::nullopt;
  i += 8;
  std::uint32_t ns = 0;
  if (i < s.size() && s[i] == '.') {
    // The first digit after the point is worth 100,000,000 ns and each next one a tenth of that:
    // ".25" adds 200,000,000 and 50,000,000. After nine digits the scale is 0, so further digits
    // add nothing.
    std::uint32_t scale = 100'000'000;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10)
      ns += static_cast<std::uint32_t>(s[i] - '0') * scale;
  }
  v.datetime.time = TimeOfDay{h, mi, se, ns};
  if (wire == tds::kTimeN) return v.kind = K::Time, v;
  if (wire == tds::kDateTimeOffsetN) {
    while (i < s.size() && s[i] == ' ') ++i;
    unsigned oh = 0, om = 0;
    // Six characters are needed for the sign and hh:mm, which also makes `s[i]` valid in the line
    // below. Text without an offset is rejected, not taken as UTC.
    if (i + 6 > s.size() || !parse_fixed(s, i + 1, 2, oh) || !parse_fixed(s, i + 4, 2, om)) return std::nullopt;
    // The sign applies to hours and minutes together: "-05:30" is (18000 + 1800) * -1 = -19800
    // seconds.
    v.offset_seconds = static_cast<std::int32_t>(oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    return v.kind = K::DateTimeOffset, v;
  }
  return v.kind = K::DateTime, v;
}

}  // namespace

std::string exact_numeric_text(bool negative, unsigned __int128 magnitude, unsigned scale) {
  std::string digits;
  // The digits are produced by hand because `std::to_string` has no 128-bit overload. The body
  // runs at least once, so a magnitude of 0 still yields "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude);
  if (scale > 0) {
    // Pads so that at least one digit stands before the point: magnitude 5 with scale 2 becomes
    // "005" and then "0.05".
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, ".");
  }
  return negative ? "-" + digits : digits;
}

// In the number, money and older date-time cases the byte count picks the layout, not the exact
// type code, because the nullable "N" codes cover several widths. A width that matches none gives
// Null.
SqlServerValue sqlserver_cell_value(std::uint32_t wire, std::uint32_t client, const Cell& cell) {
  using K = SqlServerValue::Kind;
  using namespace tds;
  if (cell.is_null()) return make(K::Null);
  const std::string_view b = cell.bytes;
  switch (wire) {
    case kNull:
    case kVariant:
      return make(K::Null);  // its base type is not known here: the reader refuses such columns
    case kBit:
    case kBitN: {
      if (b.empty()) return make(K::Null);
      SqlServerValue v = make(K::Boolean);
      v.boolean = b[0] != 0;
      return v;
    }
    case kInt1:
    case kInt2:
    case kInt4:
    case kInt8:
    case kIntN:
      // One byte is the unsigned tinyint (0 to 255). Without the cast, a signed `char` would turn
      // 200 into -56; the wider integers are signed.
      if (b.size() == 1) return integer(static_cast<std::uint8_t>(b[0]));
      if (b.size() == 2) {
        std::int16_t x;
        // The size was just checked, so the result of `read` can be ignored here and in the
        // similar branches.
        read(b, x);
        return integer(x);
      }
      if (b.size() == 4) {
        std::int32_t x;
        read(b, x);
        return integer(x);
      }
      if (b.size() == 8) {
        std::int64_t x;
        read(b, x);
        return integer(x);
      }
      return make(K::Null);
    case kFlt4:
    case kFlt8:
    case kFltN:
      if (b.size() == 4) {
        SqlServerValue v = make(K::Float32);
        read(b, v.real);
        return v;
      }
      if (b.size() == 8) {
        SqlServerValue v = make(K::Float64);
        read(b, v.number);
        return v;
      }
      return make(K::Null);
    case kMoney:
    case kMoney4:
    case kMoneyN:
      if (b.size() == 8) {
        Money8 m;
        read(b, m);
        // The halves are joined as unsigned bits and only then read as signed: high -1 with low
        // 4294957296 is -10000 units, written "-1".
        return money(
            static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.high)) << 32) | m.low));
      }
      if (b.size() == 4) {
        std::int32_t m;
        read(b, m);
        return money(m);
      }
      return make(K::Null);
    case kDecimal:
    case kNumeric:
    case kDecimalN:
    case kNumericN: {
      Numeric n;
      if (!read(b, n)) return make(K::Null);
      unsigned __int128 mag = 0;
      // The magnitude takes as many bytes as `precision` decimal digits need (38 digits: 16).
      const std::size_t bits = (static_cast<std::size_t>(n.precision) * 3'321'929 + 999'999) / 1'000'000;
      // Precision 5 needs 17 bits, hence 3 bytes; precision 38 needs 127 bits, hence 16. The cap
      // keeps the loop within what `mag` can hold, whatever precision the cell claims.
      const std::size_t bytes = std::min<std::size_t>(16, (bits + 7) / 8);
      // Starts at 1 because `array[0]` is the sign. With precision 5, the bytes 00 30 39 (hex)
      // build 12345, which scale 2 turns into "123.45".
      for (std::size_t i = 1; i <= bytes; ++i) mag = (mag << 8) | n.array[i];
      return decimal(exact_numeric_text(n.array[0] != 0, mag, n.scale));
    }
    case kDateTim4:
    case kDateTime:
    case kDateTimN:
      if (b.size() == 8) {
        DateTime8 d;
        read(b, d);
        // 1/300 s ticks → nanoseconds, rounded to the millisecond as the server shows them.
        const std::int64_t ms = (static_cast<std::int64_t>(d.time) * 10 + 1) / 3;
        // For ticks 1, 2 and 3 the formula above gives 3, 7 and 10 ms, all in integer arithmetic.
        return datetime_value(K::DateTime, d.days, ms * 1'000'000);
      }
      if (b.size() == 4) {
        DateTime4 d;
        read(b, d);
        return datetime_value(K::DateTime, d.days, static_cast<std::int64_t>(d.minutes) * 60'000'000'000);
      }
      return make(K::Null);
    case kDateN:
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN: {
      // Must come before the struct is read, since text bytes would otherwise be taken for its
      // fields. Text that does not parse becomes Null.
      if (is_text_type(client)) return date_time_from_text(wire, b).value_or(make(K::Null));
      DateTimeAll a;
      if (!read(b, a)) return make(K::Null);
      const K kind = wire == kDateN        ? K::Date
                     : wire == kTimeN      ? K::Time
                     : wire == kDateTime2N ? K::DateTime
                                           : K::DateTimeOffset;
      SqlServerValue v = datetime_value(kind, a.date, static_cast<std::int64_t>(a.time) * 100);
      if (kind == K::DateTimeOffset) {
        // The structure holds UTC and the offset; the value shows the local time with its offset.
        const std::int64_t local_ns = static_cast<std::int64_t>(a.time) * 100 + std::int64_t(a.offset) * 60'000'000'000;
        // Adding the offset can cross midnight, which moves the date by a day: 23:30 UTC with
        // offset 60 is 88,200 s, past the 86,400 s of a day, so the next date is used.
        std::int64_t days = a.date + (local_ns < 0 ? -1 : local_ns >= 86'400'000'000'000 ? 1 : 0);
        v = datetime_value(kind, days, local_ns);
        v.offset_seconds = a.offset * 60;
      }
      return v;
    }
    case kGuid: {
      if (b.size() != 16) return make(K::Null);
      std::uint32_t d1;
      std::uint16_t d2, d3;
      // The first three fields are host-order integers and are printed as numbers, while the last
      // eight bytes are printed in the order they are stored. Printing all 16 bytes in sequence
      // would scramble the front on a little-endian host.
      std::memcpy(&d1, b.data(), 4);
      std::memcpy(&d2, b.data() + 4, 2);
      std::memcpy(&d3, b.data() + 6, 2);
      char head[24];
      std::snprintf(head, sizeof head, "%08x-%04x-%04x-", d1, d2, d3);
      // `substr(2)` drops the "0x", leaving 16 digits that are split 4 and 12 for the last two
      // groups.
      const std::string tail = bytes_to_hex_literal(b.substr(8)).substr(2);
      SqlServerValue v = make(K::Guid);
      v.text = head + tail.substr(0, 4) + "-" + tail.substr(4);
      return v;
    }
    case kXml: {
      SqlServerValue v = make(K::Xml);
      v.text = std::string(b);
      return v;
    }
    case kBinary:
    case kVarBinary:
    case kBigBinary:
    case kBigVarBin:
    case kImage:
    case kUdt: {  // CLR types (geometry, geography, hierarchyid, others) as their serialised bytes
      SqlServerValue v = make(K::Binary);
      v.text = std::string(b);
      return v;
    }
    default: {
      // Either type being a character type is enough to take the bytes as text; a code that
      // neither side knows as text gives Null.
      if (!is_text_type(wire) && !is_text_type(client)) return make(K::Null);
      SqlServerValue v = make(K::Text);
      v.text = std::string(b);
      return v;
    }
  }
}

// Switches on the library's type, not the declared one. A code added to the accepted list also
// needs a decoding in `sqlserver_cell_value`, or its cells would silently read as Null.
std::optional<std::string> sqlserver_unreadable_reason(std::uint32_t client) {
  using namespace tds;
  switch (client) {
    case kVariant:
      return std::string(
          "is of type sql_variant, whose values the SQL Server client hands over without their base type");
    case kNull:
    case kBit:
    case kBitN:
    case kInt1:
    case kInt2:
    case kInt4:
    case kInt8:
    case kIntN:
    case kFlt4:
    case kFlt8:
    case kFltN:
    case kMoney:
    case kMoney4:
    case kMoneyN:
    case kDecimal:
    case kNumeric:
    case kDecimalN:
    case kNumericN:
    case kDateTim4:
    case kDateTime:
    case kDateTimN:
    case kDateN:
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN:
    case kGuid:
    case kChar:
    case kVarChar:
    case kBigChar:
    case kBigVarChar:
    case kNChar:
    case kNVarChar:
    case kText:
    case kNText:
    case kXml:
    case kBinary:
    case kVarBinary:
    case kBigBinary:
    case kBigVarBin:
    case kImage:
    case kUdt:
      return std::nullopt;
    default:
      return "has the SQL Server data type " + std::to_string(client) + ", which this program cannot read";
  }
}

// Decimal and numeric map to their "N" forms whatever `variable_length` says, and codes without a
// case, such as the newer date types, pass through unchanged.
std::uint32_t sqlserver_wire_type(std::uint32_t client, bool variable_length) {
  using namespace tds;
  switch (client) {
    case kBit:
      return variable_length ? kBitN : kBit;
    case kInt1:
    case kInt2:
    case kInt4:
    case kInt8:
      return variable_length ? kIntN : client;
    case kFlt4:
    case kFlt8:
      return variable_length ? kFltN : client;
    case kMoney:
    case kMoney4:
      return variable_length ? kMoneyN : client;
    case kDateTim4:
    case kDateTime:
      return variable_length ? kDateTimN : client;
    case kDecimal:
      return kDecimalN;
    case kNumeric:
      return kNumericN;
    case kChar:
    case kVarChar:
      return kNVarChar;
    case kBinary:
    case kVarBinary:
      return kBigVarBin;
    default:
      return client;
  }
}

// Some codes share a name (both decimal codes give "Decimaln"), so a name cannot be turned back
// into one code. Integers and bits keep separate names for the fixed and nullable forms.
std::string sqlserver_type_name(std::uint32_t wire) {
  using namespace tds;
  switch (wire) {
    case kNull:
      return "Null";
    case kBit:
      return "Bit";
    case kInt1:
      return "Int1";
    case kInt2:
      return "Int2";
    case kInt4:
      return "Int4";
    case kInt8:
      return "Int8";
    case kDateTim4:
      return "Datetime4";
    case kFlt4:
      return "Float4";
    case kFlt8:
      return "Float8";
    case kMoney:
    case kMoneyN:
      return "Money";
    case kDateTime:
      return "Datetime";
    case kMoney4:
      return "Money4";
    case kGuid:
      return "Guid";
    case kIntN:
      return "Intn";
    case kBitN:
      return "Bitn";
    case kDecimal:
    case kDecimalN:
      return "Decimaln";
    case kNumeric:
    case kNumericN:
      return "Numericn";
    case kFltN:
      return "Floatn";
    case kDateTimN:
      return "Datetimen";
    case kDateN:
      return "Daten";
    case kTimeN:
      return "Timen";
    case kDateTime2N:
      return "Datetime2";
    case kDateTimeOffsetN:
      return "DatetimeOffsetn";
    case kBigVarBin:
    case kVarBinary:
      return "BigVarBin";
    case kBigVarChar:
    case kVarChar:
      return "BigVarChar";
    case kBigBinary:
    case kBinary:
      return "BigBinary";
    case kBigChar:
    case kChar:
      return "BigChar";
    case kNVarChar:
      return "NVarchar";
    case kNChar:
      return "NChar";
    case kXml:
      return "Xml";
    case kUdt:
      return "Udt";
    case kText:
      return "Text";
    case kImage:
      return "Image";
    case kNText:
      return "NText";
    case kVariant:
      return "SSVariant";
    default:
      return "Unknown(" + std::to_string(wire) + ")";
  }
}

json::Value sqlserver_value_to_json(const SqlServerValue& v) {
  using K = SqlServerValue::Kind;
  switch (v.kind) {
    case K::Null:
      return nullptr;
    case K::Text:
    case K::Guid:
    case K::Xml:
      return json::Value(v.text);
    case K::Integer:
      return json::Value(v.integer);
    case K::Float32:
      // Widening is exact but exposes the float's binary value: 0.1f becomes about
      // 0.100000001490116 as a double. `database_value_text` hands over the float itself instead.
      return float_json(static_cast<double>(v.real));
    case K::Float64:
      return float_json(v.number);
    case K::Boolean:
      return json::Value(v.boolean);
    case K::Decimal:
      return decimal_json(v.text);
    case K::Date:
      return json::Value(date_text(v.datetime.date));
    case K::DateTime:
      return json::Value(datetime_text(v.datetime, ' '));
    case K::Time:
      return json::Value(time_text(v.datetime.time));
    case K::DateTimeOffset:
      return json::Value(offset_text(v.datetime, v.offset_seconds));
    case K::Binary:
      return json::Value(bytes_to_hex_literal(v.text));
  }
  // Each kind returns inside the switch; this is reached only if `kind` holds a value outside the
  // enum.
  return nullptr;
}

std::string database_value_text(const SqlServerValue& v) {
  using K = SqlServerValue::Kind;
  switch (v.kind) {
    case K::Null:
      // Null and an empty Text both give an empty string, so a caller that must tell them apart
      // has to look at `kind`.
      return {};
    case K::Text:
    case K::Decimal:
    case K::Guid:
    case K::Xml:
      return v.text;
    case K::Integer:
      return std::to_string(v.integer);
    case K::Float32:
      return plain_float_text(v.real);
    case K::Float64:
      return plain_float_text(v.number);
    case K::Boolean:
      return v.boolean ? "true" : "false";
    case K::Date:
      // Date, DateTime and Time store no offset and get a fixed "Z"; DateTimeOffset writes its
      // own, so 08:00 at -19800 seconds ends in "-05:30".
      return date_text(v.datetime.date) + "T00:00:00Z";
    case K::DateTime:
      return datetime_text(v.datetime, 'T') + "Z";
    case K::Time:
      return "1900-01-01T" + time_text(v.datetime.time) + "Z";
    case K::DateTimeOffset:
      return offset_text(v.datetime, v.offset_seconds);
    case K::Binary:
      return bytes_to_hex_literal(v.text);
  }
  return {};
}

}  // namespace kv::database
