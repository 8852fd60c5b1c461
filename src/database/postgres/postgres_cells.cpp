/*
 * Decodes a result cell, given its type's OID and its bytes, into one tagged value, and writes
 * such values as JSON or plain text. postgres_cell_value picks the decoding by OID; from then on
 * the value's kind alone decides how it is written, since an infinite date, for one, comes back as
 * Text. Numerics and ordinary dates also have direct routes that append their text without
 * building a value. Type names come from two constant tables, built on first use and shared by
 * later calls.
 */
#include "database/postgres/postgres_cells.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/utf8.h"

namespace kv::database {

namespace {

// Reads an integer sent in network byte order. The copy avoids an unaligned read, and nothing here
// checks the length: a caller must first make sure that `at + sizeof(T)` bytes exist.
// std::byteswap takes integers only, so floats are read as integers of the same width and then
// bit-cast.
template <class T>
T be(std::string_view b, std::size_t at = 0) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  if constexpr (std::endian::native == std::endian::little && sizeof(T) > 1) v = std::byteswap(v);
  return v;
}

// PostgreSQL's epoch, 2000-01-01, in days since 1970-01-01.
constexpr std::int64_t kPostgresEpochDays = 10957;
constexpr std::int64_t kDayMicros = 86'400'000'000;

PostgresValue make(PostgresValue::Kind k) {
  PostgresValue v;
  v.kind = k;
  return v;
}
// Text, Decimal and Bytes all keep their content in `text`; only the kind tells raw bytes from
// characters, so it must be looked at before the field is used as text.
PostgresValue text_value(PostgresValue::Kind k, std::string s) {
  PostgresValue v = make(k);
  v.text = std::move(s);
  return v;
}
PostgresValue bytes_value(std::string_view b) { return text_value(PostgresValue::Kind::Bytes, std::string(b)); }

// Valid UTF-8 in which every character is printable, a tab or a line break.
bool printable_utf8(std::string_view s) {
  // A sequence length of zero means malformed UTF-8. An empty string passes, so an empty cell of
  // an unlisted type becomes empty Text, not Bytes.
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = utf8::sequence(s, i, &cp);
    if (!n) return false;
    if (!(cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 32 && !(cp >= 127 && cp <= 159)))) return false;
    i += n;
  }
  return true;
}

// Pads to four digits, as inner groups of a numeric need: 45 gives "0045". A value above 9999
// keeps all of its digits.
std::string four(unsigned v) {
  if (v <= 9999)
    return {static_cast<char>('0' + v / 1000), static_cast<char>('0' + v / 100 % 10),
            static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
  char b[16];
  std::snprintf(b, sizeof b, "%04u", v);
  return b;
}

std::string two(unsigned v) {
  if (v <= 99) return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
  char b[16];
  std::snprintf(b, sizeof b, "%02u", v);
  return b;
}

// An infinite date or timestamp: the server's own text of it (no calendar form exists).
PostgresValue infinity_text(bool positive) {
  return text_value(PostgresValue::Kind::Text, positive ? "infinity" : "-infinity");
}

// A date or timestamp `us` microseconds after 2000-01-01, worked out in days first: the server's
// range (to 294276 AD) leaves no room to shift the microseconds to another epoch.
CivilDateTime datetime_from_postgres_micros(std::int64_t us) {
  // Division rounds toward zero, so a time before 2000 leaves a negative remainder, which is moved
  // into the day before. For -1 microsecond, days 0 and rest -1 become days -1 and rest
  // 86,399,999,999: 1999-12-31 23:59:59.999999.
  std::int64_t days = us / kDayMicros, rest = us % kDayMicros;
  if (rest < 0) rest += kDayMicros, --days;
  return CivilDateTime{civil::date_from_days(days + kPostgresEpochDays), time_from_nanos(rest * 1000)};
}

// A date or timestamp whose year the program's forms cannot hold, as the server writes it in its
// ISO style: the year in four digits or more, counted back from 1 BC; the time of day with the
// fraction's digits it needs; "+00" after a timestamp with time zone (the session reads it in
// UTC here); " BC" last.
PostgresValue server_date_text(const CivilDateTime& dt, PostgresValue::Kind kind) {
  // The civil calendar counts a year 0, which is 1 BC. Year 0 is therefore written as 1 and year
  // -43 as 44, with " BC" added at the end.
  const bool bc = dt.date.year < 1;
  std::string out;
  append_date_text(CivilDate{bc ? 1 - dt.date.year : dt.date.year, dt.date.month, dt.date.day}, out);
  if (kind != PostgresValue::Kind::Date) {
    // The fraction is cleared in a copy so that append_time_text writes whole seconds only; its
    // digits are added below from the untouched value.
    TimeOfDay t = dt.time;
    t.nanosecond = 0;
    out += ' ';
    append_time_text(t, out);
    if (dt.time.nanosecond) {
      // Adding 1,000,000,000 keeps the leading zeros: 50,000,000 ns becomes "1050000000", whose
      // six characters after the first are "050000", trimmed to ".05". The trimming loop ends
      // because the fraction is a nonzero number of whole microseconds.
      std::string digits = std::to_string(1'000'000'000 + dt.time.nanosecond / 1000 * 1000).substr(1, 6);
      while (digits.back() == '0') digits.pop_back();
      out += '.' + digits;
    }
    if (kind == PostgresValue::Kind::TimestampTz) out += "+00";
  }
  if (bc) out += " BC";
  return text_value(PostgresValue::Kind::Text, std::move(out));
}

}  // namespace

// Each OID listed here has a case in postgres_cell_value that reads its binary form. One added
// here alone would fall to the default there, which only tells printable text from raw bytes.
bool postgres_reads_binary(std::uint32_t oid) {
  switch (oid) {
    case 16:    // bool
    case 17:    // bytea
    case 19:    // name
    case 20:    // int8
    case 21:    // int2
    case 23:    // int4
    case 25:    // text
    case 26:    // oid
    case 114:   // json
    case 700:   // float4
    case 701:   // float8
    case 705:   // unknown
    case 1042:  // bpchar
    case 1043:  // varchar
    case 1082:  // date
    case 1083:  // time
    case 1114:  // timestamp
    case 1184:  // timestamptz
    case 1266:  // timetz
    case 1700:  // numeric
    case 2950:  // uuid
    case 3802:  // jsonb
      return true;
    default:
      return false;
  }
}

// The value is four 16-bit fields (group count, weight, sign, display scale) followed by
// base-10000 groups, where group i counts 10000^(weight - i). For 12345.678 the groups are 1, 2345
// and 6780 with weight 1 and scale 3: "1", "2345", ".", then "6780" cut to "678". The text is
// appended to `out`, and each refusal comes before the first append, so a false result leaves
// `out` as it was.
bool postgres_numeric_text_into(std::string_view b, std::string& out) {
  if (b.size() < 8) return false;
  const std::uint16_t ndigits = be<std::uint16_t>(b, 0);
  const std::int16_t weight = be<std::int16_t>(b, 2);
  const std::uint16_t sign = be<std::uint16_t>(b, 4);
  const std::uint16_t dscale = be<std::uint16_t>(b, 6);
  if (ndigits & 0x8000) return false;
  // The special values carry their meaning in the sign field alone, so they are settled before the
  // groups are looked at.
  if (sign == 0xC000) return out.append("NaN"), true;
  if (sign == 0xD000) return out.append("Infinity"), true;
  if (sign == 0xF000) return out.append("-Infinity"), true;
  if (sign != 0x0000 && sign != 0x4000) return false;
  if (b.size() < 8 + 2 * std::size_t(ndigits)) return false;
  // A group outside those sent counts as zero. The server leaves out trailing zero groups, so
  // 10000 arrives as the single group 1 with weight 1, and the missing second group supplies
  // "0000".
  auto group = [&](int i) -> unsigned {
    if (i < 0 || i >= ndigits) return 0;
    return be<std::uint16_t>(b, 8 + 2 * std::size_t(i));
  };
  // Four digits of a base-10000 group (a malformed larger group keeps all of its digits).
  auto append_four = [&](unsigned v) {
    if (v > 9999) return out.append(four(v)), void();
    const char d[4] = {static_cast<char>('0' + v / 1000), static_cast<char>('0' + v / 100 % 10),
                       static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
    out.append(d, 4);
  };
  if (sign == 0x4000) out += '-';
  if (weight < 0) {
    out += '0';
  } else {
    char lead[8];
    // The first group is written without padding; only the groups after it take four digits.
    out.append(lead, std::to_chars(lead, lead + sizeof lead, group(0)).ptr);
    for (int i = 1; i <= weight; ++i) append_four(group(i));
  }
  if (dscale > 0) {
    out += '.';
    const std::size_t frac = out.size();
    // Starts right after the units group, which for small numbers is before the first group sent.
    // For 0.00001234 (weight -2, one group 1234, scale 8) i starts at -1 and gives "0000", then
    // group 0 gives "1234". Whole groups may overshoot the scale, so the next line cuts the
    // surplus digits.
    for (int i = weight + 1; out.size() - frac < dscale; ++i) append_four(group(i));
    out.resize(frac + dscale);
  }
  return true;
}

// A short cut for ordinary dates that appends the same text postgres_value_text_into gives for a
// Date. It returns false with `out` untouched for a wrong length, an infinite date or a year
// outside the program's forms; postgres_cell_value has a text for the last two.
bool postgres_date_text_into(std::string_view b, std::string& out) {
  if (b.size() != 4) return false;
  const std::int32_t d = be<std::int32_t>(b);
  if (d == INT32_MAX || d == INT32_MIN) return false;
  const CivilDate date = civil::date_from_days(d + kPostgresEpochDays);
  if (!ordinary_year(date)) return false;
  append_date_text(date, out);
  out.append("T00:00:00Z");
  return true;
}

std::optional<std::string> postgres_numeric_text(std::string_view b) {
  std::string out;
  if (!postgres_numeric_text_into(b, out)) return std::nullopt;
  return out;
}

// Malformed input never raises an error here. Booleans, integers, floats, dates, times and
// timestamps of the wrong length become Null, as does invalid UTF-8 in a text type; json, numeric,
// timetz and uuid values that can't be read keep their raw bytes. The kind returned can thus
// differ from the one the OID suggests.
PostgresValue postgres_cell_value(std::uint32_t oid, const Cell& cell) {
  using K = PostgresValue::Kind;
  if (cell.is_null()) return make(K::Null);
  const std::string_view b = cell.bytes;
  auto sized = [&](std::size_t n) { return b.size() == n; };
  switch (oid) {
    case 16:  // bool
      if (!sized(1)) return make(K::Null);
      {
        PostgresValue v = make(K::Boolean);
        v.boolean = b[0] != 0;
        return v;
      }
    case 17:
      return bytes_value(b);  // bytea
    case 18:                  // "char"
      if (!sized(1)) return make(K::Null);
      {
        PostgresValue v = make(K::Integer);
        // The single byte is read as a signed number, so 0xFF gives -1.
        v.integer = static_cast<std::int8_t>(b[0]);
        return v;
      }
    case 21:
    case 23:
    case 20:
    // The four types share one kind but not one width, so each is read at its own size before
    // widening. An oid is read unsigned: 4294967295 stays positive, where int4 would give -1.
    case 26: {  // int2, int4, int8, oid
      PostgresValue v = make(K::Integer);
      if (oid == 21 && sized(2))
        v.integer = be<std::int16_t>(b);
      else if (oid == 23 && sized(4))
        v.integer = be<std::int32_t>(b);
      else if (oid == 20 && sized(8))
        v.integer = be<std::int64_t>(b);
      else if (oid == 26 && sized(4))
        v.integer = be<std::uint32_t>(b);
      else
        return make(K::Null);
      return v;
    }
    case 19:
    case 25:
    case 705:
    case 1042:
    case 1043:  // name, text, unknown, bpchar, varchar
      if (!utf8::valid(b)) return make(K::Null);
      return text_value(K::Text, std::string(b));
    case 700: {
      if (!sized(4)) return make(K::Null);
      PostgresValue v = make(K::Float32);
      v.real = std::bit_cast<float>(be<std::uint32_t>(b));
      return v;
    }
    case 701: {
      if (!sized(8)) return make(K::Null);
      PostgresValue v = make(K::Float64);
      v.number = std::bit_cast<double>(be<std::uint64_t>(b));
      return v;
    }
    case 1082: {  // date; ±infinity has no calendar date
      if (!sized(4)) return make(K::Null);
      const std::int32_t d = be<std::int32_t>(b);
      // The two extreme integers stand for the infinities and must be caught before the calendar
      // arithmetic, which would make ordinary-looking dates of them. Timestamps below follow the
      // same order with 64-bit extremes.
      if (d == INT32_MAX || d == INT32_MIN) return infinity_text(d == INT32_MAX);
      PostgresValue v = make(K::Date);
      v.datetime.date = civil::date_from_days(d + kPostgresEpochDays);
      // The result here is Text, not Date, so the writers pass it on unchanged instead of
      // formatting a year they have no form for.
      if (!ordinary_year(v.datetime.date)) return server_date_text(v.datetime, K::Date);
      return v;
    }
    case 1083: {  // time; 24:00:00 stays the end of the day
      if (!sized(8)) return make(K::Null);
      const std::int64_t us = be<std::int64_t>(b);
      PostgresValue v = make(K::Time);
      v.datetime.time = us == 86'400'000'000 ? TimeOfDay{24, 0, 0, 0} : time_from_nanos(us * 1000);
      return v;
    }
    case 1114:
    case 1184: {  // timestamp, timestamptz (UTC)
      if (!sized(8)) return make(K::Null);
      const std::int64_t us = be<std::int64_t>(b);
      if (us == INT64_MAX || us == INT64_MIN) return infinity_text(us == INT64_MAX);
      PostgresValue v = make(oid == 1114 ? K::Timestamp : K::TimestampTz);
      v.datetime = datetime_from_postgres_micros(us);
      if (!ordinary_year(v.datetime.date)) return server_date_text(v.datetime, v.kind);
      return v;
    }
    case 114:
    case 3802: {  // json, jsonb
      std::string_view body = b;
      if (oid == 3802) {
        // Binary jsonb is a version byte, 1, followed by the JSON text. With another version the
        // whole cell is kept as bytes, version byte included.
        if (body.empty() || body[0] != 1) return bytes_value(b);
        body.remove_prefix(1);
      }
      auto parsed = json::parse(body);
      // JSON that the program's reader cannot hold (a number beyond a double) keeps the server's text.
      if (!parsed) return utf8::valid(body) ? text_value(K::Text, compact_json_text(body)) : bytes_value(b);
      PostgresValue v = make(K::Json);
      v.json = std::move(*parsed);
      v.text = std::string(body);  // the server's text: its numbers keep every digit
      return v;
    }
    case 1700: {
      auto t = postgres_numeric_text(b);
      if (!t) return bytes_value(b);
      return text_value(K::Decimal, std::move(*t));
    }
    case 1266: {  // timetz: microseconds (0 to 24:00:00), then the zone in seconds west of UTC
      if (b.size() < 12) return bytes_value(b);
      const std::int64_t us = be<std::int64_t>(b);
      const std::int32_t zone = be<std::int32_t>(b, 8);
      const std::int64_t secs = us / 1'000'000;
      // Must come before the casts to unsigned below, which would turn a negative time into a huge
      // hour. The upper bound is inclusive because 24:00:00 is a valid time.
      if (us < 0 || us > kDayMicros) return bytes_value(b);
      const std::int32_t az = zone < 0 ? -zone : zone;
      std::string t;
      // The fields are divided out by hand so that the end of the day stays hour 24: 86,400
      // seconds / 3600 = 24.
      append_time_text(TimeOfDay{static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
                                 static_cast<unsigned>(secs % 60), static_cast<std::uint32_t>(us % 1'000'000 * 1000)},
                       t);
      // The wire counts seconds west of UTC while the text counts east as positive, so the sign
      // flips. A zone of -19800 gives "+", 19800 / 3600 = 5 and 19800 % 3600 / 60 = 30: "+05:30".
      // Zero is written "+00:00".
      t += zone > 0 ? "-" : "+";
      t += two(static_cast<unsigned>(az / 3600)) + ":" + two(static_cast<unsigned>(az % 3600 / 60));
      if (az % 60) t += ":" + two(static_cast<unsigned>(az % 60));  // a zone of seconds keeps them
      return text_value(K::Text, std::move(t));
    }
    case 2950: {  // uuid
      if (!sized(16)) return bytes_value(b);
      // Drops the literal's two-character prefix, leaving 32 hex digits to be cut as 8-4-4-4-12.
      std::string hex = bytes_to_hex_literal(b).substr(2);
      return text_value(K::Text, hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                                     hex.substr(16, 4) + "-" + hex.substr(20));
    }
    default:
      // With no decoding known for the type, the content decides: a binary value whose bytes all
      // happen to be printable is shown as text.
      if (printable_utf8(b)) return text_value(K::Text, std::string(b));
      return bytes_value(b);
  }
}

namespace {

const std::unordered_map<std::uint32_t, std::string_view>& builtin_names() {
  // Catalogue names keyed by type OID. They are kept in the catalogue's own spelling, since
  // capitalised makes the displayed form.
  static const std::unordered_map<std::uint32_t, std::string_view> names = {
      {16, "bool"},
      {17, "bytea"},
      {18, "char"},
      {19, "name"},
      {20, "int8"},
      {21, "int2"},
      {22, "int2vector"},
      {23, "int4"},
      {24, "regproc"},
      {25, "text"},
      {26, "oid"},
      {27, "tid"},
      {28, "xid"},
      {29, "cid"},
      {30, "oidvector"},
      {114, "json"},
      {142, "xml"},
      {194, "pg_node_tree"},
      {600, "point"},
      {601, "lseg"},
      {602, "path"},
      {603, "box"},
      {604, "polygon"},
      {628, "line"},
      {650, "cidr"},
      {700, "float4"},
      {701, "float8"},
      {705, "unknown"},
      {718, "circle"},
      {774, "macaddr8"},
      {790, "money"},
      {829, "macaddr"},
      {869, "inet"},
      {1033, "aclitem"},
      {1042, "bpchar"},
      {1043, "varchar"},
      {1082, "date"},
      {1083, "time"},
      {1114, "timestamp"},
      {1184, "timestamptz"},
      {1186, "interval"},
      {1266, "timetz"},
      {1560, "bit"},
      {1562, "varbit"},
      {1700, "numeric"},
      {1790, "refcursor"},
      {2205, "regclass"},
      {2206, "regtype"},
      {2249, "record"},
      {2275, "cstring"},
      {2278, "void"},
      {2950, "uuid"},
      {2970, "txid_snapshot"},
      {3220, "pg_lsn"},
      {3614, "tsvector"},
      {3615, "tsquery"},
      {3734, "regconfig"},
      {3802, "jsonb"},
      {4072, "jsonpath"},
      {3904, "int4range"},
      {3906, "numrange"},
      {3908, "tsrange"},
      {3910, "tstzrange"},
      {3912, "daterange"},
      {3926, "int8range"},
      {4089, "regnamespace"},
      {4096, "regrole"},
      {5069, "xid8"},
  };
  return names;
}

const std::unordered_map<std::uint32_t, std::uint32_t>& array_elements() {
  // Maps an array type's OID to that of its element. Each element must also be in builtin_names:
  // postgres_builtin_type_name looks it up with `at`, which throws when it is missing.
  static const std::unordered_map<std::uint32_t, std::uint32_t> arrays = {
      {1000, 16},   {1001, 17},   {1002, 18},   {1003, 19},   {1016, 20},   {1005, 21},   {1007, 23},   {1009, 25},
      {1028, 26},   {199, 114},   {143, 142},   {1021, 700},  {1022, 701},  {791, 790},   {1041, 869},  {651, 650},
      {1014, 1042}, {1015, 1043}, {1182, 1082}, {1183, 1083}, {1115, 1114}, {1185, 1184}, {1187, 1186}, {1270, 1266},
      {1561, 1560}, {1563, 1562}, {1231, 1700}, {2951, 2950}, {3807, 3802}, {1017, 600},  {3905, 3904}, {3907, 3906},
      {3909, 3908}, {3911, 3910}, {3913, 3912}, {3927, 3926}, {1040, 829},  {2287, 2249},
  };
  return arrays;
}

// Underscores are dropped and the letter after each is raised, as is the first: "pg_lsn" becomes
// "PgLsn", "int4range" becomes "Int4range".
std::string capitalised(std::string_view catalogue_name) {
  std::string out;
  bool up = true;
  for (char c : catalogue_name) {
    if (c == '_') {
      up = true;
      continue;
    }
    out.push_back(up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    up = false;
  }
  return out;
}

}  // namespace

// An array is named after its element: 1007 leads to 23, "int4", and so to "Int4Array". Empty for
// an OID in neither table.
std::optional<std::string> postgres_builtin_type_name(std::uint32_t oid) {
  if (auto it = builtin_names().find(oid); it != builtin_names().end()) return capitalised(it->second);
  if (auto a = array_elements().find(oid); a != array_elements().end())
    return capitalised(builtin_names().at(a->second)) + "Array";
  return std::nullopt;
}

// A kind letter not listed counts as a base type. For example, an enum gives "mood (oid 16400,
// enum, schema public)".
std::string postgres_other_type_name(std::string_view name, std::uint32_t oid, char kind, std::string_view schema) {
  std::string_view k = "base";
  switch (kind) {
    case 'e':
      k = "enum";
      break;
    case 'd':
      k = "domain";
      break;
    case 'c':
      k = "composite";
      break;
    case 'r':
      k = "range";
      break;
    case 'm':
      k = "multirange";
      break;
    case 'p':
      k = "pseudo";
      break;
    default:
      break;
  }
  return std::string(name) + " (oid " + std::to_string(oid) + ", " + std::string(k) + ", schema " +
         std::string(schema) + ")";
}

// Times and timestamps are written here without the added date or "Z" that
// postgres_value_text_into gives them, so the two outputs are not interchangeable.
json::Value postgres_value_to_json(const PostgresValue& v) {
  using K = PostgresValue::Kind;
  switch (v.kind) {
    case K::Json:  // the text the export writes: a JSON value read again would lose a repeated key and digits
      // The parsed value is used only where no text was kept.
      return json::Value(v.text.empty() ? json::to_string(v.json) : compact_json_text(v.text));
    case K::Null:
      return nullptr;
    case K::Text:
      return json::Value(v.text);
    case K::Integer:
      return json::Value(v.integer);
    case K::Float32: {
      // JSON has no number for NaN or the infinities, and the round trip below is meant for finite
      // values only.
      if (!std::isfinite(v.real)) return float_json(v.real);
      // The float's shortest decimal form read back as a double: 0.1f stays 0.1.
      char b[64];
      // Widening the float directly would expose its binary error: 0.1f would become
      // 0.10000000149011612.
      auto r = std::to_chars(b, b + sizeof b, v.real);
      double d = 0;
      std::from_chars(b, r.ptr, d);
      return json::Value(d);
    }
    case K::Float64:
      return float_json(v.number);
    case K::Boolean:
      return json::Value(v.boolean);
    case K::Decimal:
      return decimal_json(v.text);
    case K::Date:
      return json::Value(date_text(v.datetime.date));
    case K::Timestamp:
    case K::TimestampTz:
      return json::Value(datetime_text(v.datetime, ' '));
    case K::Time:
      return json::Value(time_text(v.datetime.time));
    case K::Bytes:
      return json::Value(bytea_hex_text(v.text));
  }
  return nullptr;
}

// Replaces what `out` held, unlike postgres_numeric_text_into and postgres_date_text_into, which
// append to it. One string can therefore be reused from cell to cell.
void postgres_value_text_into(const PostgresValue& v, std::string& out) {
  using K = PostgresValue::Kind;
  switch (v.kind) {
    case K::Json:
      out = v.text.empty() ? json::to_string(v.json) : compact_json_text(v.text);
      return;
    case K::Null:
      out.clear();
      return;
    case K::Text:
    case K::Decimal:
      out.assign(v.text);
      return;
    case K::Integer:
      out = std::to_string(v.integer);
      return;
    case K::Float32:
      out = plain_float_text(v.real);
      return;
    case K::Float64:
      out = plain_float_text(v.number);
      return;
    case K::Boolean:
      out.assign(v.boolean ? "true" : "false");
      return;
    case K::Date:
      out.assign(date_text(v.datetime.date));
      out.append("T00:00:00Z");
      return;
    case K::Timestamp:
    case K::TimestampTz:
      out.assign(datetime_text(v.datetime, 'T'));
      out += 'Z';
      return;
    case K::Time:
      // A bare time gets a fixed date, so that it has the same full date-and-time shape as dates
      // and timestamps.
      out.assign("1900-01-01T");
      out.append(time_text(v.datetime.time));
      out += 'Z';
      return;
    case K::Bytes:
      out = bytea_hex_text(v.text);
      return;
  }
  // Reached only for a kind outside the enumeration; clearing keeps an earlier cell's text from
  // being taken for this one's.
  out.clear();
}

}  // namespace kv::database
