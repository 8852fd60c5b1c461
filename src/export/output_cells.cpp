// What an export writes for each value: the one model of an output cell for file and database exports.
#include "export/output_cells.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "core/number.h"
#include "core/text.h"
#include "core/time_text.h"
#include "protect/generalise.h"
#include "sources/datetime.h"
#include "sources/workbook/cell_text.h"

namespace kv::exporter {
namespace {

using records::AnonPattern;
using records::ColumnType;

// The error for a non-empty value that must be sealed when there is no cipher.
constexpr std::string_view kNoCipher =
    "Encryption is required but not configured. Cannot generate encrypted value without a valid encryption key.";

// Pads to two digits, so 7 gives "07"; `read_time` passes at most 60, which fits the buffer
// easily.
std::string two(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u", v);
  return b;
}

// "%Y-%m-%dT%H:%M:%SZ", the fraction of the second (where there is one) in 3, 6 or 9 digits
// before the "Z".
std::string iso_z(const sources::DateTime& d) {
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02u-%02uT%02u:%02u:%02u", d.year, d.month, d.day, d.hour, d.minute, d.second);
  std::string out = b;
  timetext::append_second_fraction(d.nanosecond, out);
  return out + 'Z';
}

// Whether a date-time text's fraction of a second has more digits than nanoseconds hold: read, it
// would lose them, so such a text stays as it is.
bool finer_than_nanoseconds(std::string_view s) {
  const std::size_t point = s.find('.');
  if (point == std::string_view::npos) return false;
  std::size_t end = point + 1;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  // Looks for a non-zero digit from the tenth fraction digit on: ".1234567891" is finer, while
  // ".1234567890" is not, because dropping a zero loses nothing. With nine digits or fewer the
  // search starts at or past the end and finds nothing.
  return s.substr(point + 1, end - point - 1).find_first_not_of('0', 9) != std::string_view::npos;
}

// A trailing "+hh:mm", "+hhmm" or "+hh" offset in minutes east of UTC.
std::optional<int> trailing_offset_minutes(std::string_view s) {
  auto pos = s.find_last_of("+-");
  // The date "2024-01-02" fills positions 0 to 9, so a sign before position 10 is one of its
  // hyphens and not the start of an offset.
  if (pos == std::string_view::npos || pos < 10) return std::nullopt;
  std::string_view o = s.substr(pos + 1);
  int sign = s[pos] == '-' ? -1 : 1;
  std::string digits;
  for (char ch : o)
    if (ch != ':') digits.push_back(ch);
  if (digits.size() != 4 && digits.size() != 2) return std::nullopt;
  // `std::stoi` throws on text that is no number, so the caller comes here only after the text has
  // parsed with an offset format.
  int h = std::stoi(digits.substr(0, 2));
  int m = digits.size() == 4 ? std::stoi(digits.substr(2, 2)) : 0;
  // "-05:30" gives -(5 * 60 + 30) = -330.
  return sign * (h * 60 + m);
}

// Turns a local time into UTC by subtracting its offset in minutes east. Going through a count of
// seconds lets the change carry over into the day, month and year. The shift is in whole minutes,
// so the nanoseconds are copied as they are.
sources::DateTime shift_minutes(const sources::DateTime& d, int minutes) {
  using namespace std::chrono;
  sys_days day = year_month_day{year{d.year}, month{d.month}, std::chrono::day{d.day}};
  sys_seconds t =
      day + hours{d.hour} + std::chrono::minutes{d.minute} + seconds{d.second} - std::chrono::minutes{minutes};
  // `floor` takes the midnight before the time even ahead of 1970, so the time of day is never
  // negative: 1969-12-31T23:30 is -1800 seconds, which gives day -1 and 84600 seconds, or 23:30.
  auto dp = floor<days>(t);
  year_month_day ymd{dp};
  hh_mm_ss hms{t - dp};
  sources::DateTime out;
  out.year = int(ymd.year());
  out.month = unsigned(ymd.month());
  out.day = unsigned(ymd.day());
  out.hour = static_cast<unsigned>(hms.hours().count());
  out.minute = static_cast<unsigned>(hms.minutes().count());
  out.second = static_cast<unsigned>(hms.seconds().count());
  out.nanosecond = d.nanosecond;
  return out;
}

// Reads hours and minutes, with optional seconds, and puts them on the fixed day 1900-01-01: "9:5"
// gives "1900-01-01T09:05:00Z". Second 60 is accepted. "24:00", "9:05:" and text with spaces give
// nothing.
std::optional<std::string> read_time(std::string_view s) {
  auto num = [&](std::string_view p, unsigned max, bool one_digit_ok) -> std::optional<unsigned> {
    if (p.empty() || p.size() > 2 || (p.size() == 1 && !one_digit_ok)) return std::nullopt;
    unsigned v = 0;
    for (char ch : p) {
      if (ch < '0' || ch > '9') return std::nullopt;
      v = v * 10 + unsigned(ch - '0');
    }
    if (v > max) return std::nullopt;
    return v;
  };
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character so that the final part, which no colon ends, is pushed
  // too.
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == ':') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  auto h = num(parts[0], 23, true), m = num(parts[1], 59, true);
  std::optional<unsigned> sec = 0u;
  if (parts.size() == 3) sec = num(parts[2], 60, true);
  if (!h || !m || !sec) return std::nullopt;
  return "1900-01-01T" + two(*h) + ":" + two(*m) + ":" + two(*sec) + "Z";
}

}  // namespace

// Both `protected_output_value_into` and `missing_output_value` choose their cell type by this
// test, so a column has the same type of cell whether or not the source has it. A column without a
// pattern is not generalising and gets a hashed cell.
bool is_generalising(const records::ColumnConfig& c) {
  return c.anon_pattern && (*c.anon_pattern == AnonPattern::Date || *c.anon_pattern == AnonPattern::Postcode ||
                            *c.anon_pattern == AnonPattern::Generic);
}

namespace {

// Seals `text` onto `out` ("" adds nothing, even without a cipher).
std::expected<void, std::string> seal_value_into(std::string_view text, const crypto::CellCipher* cipher,
                                                 std::string& out) {
  if (text.empty()) return {};
  if (!cipher) return std::unexpected(std::string(kNoCipher));
  if (auto r = crypto::seal_append(*cipher, text, out); !r) return std::unexpected("Encryption failed: " + r.error());
  return {};
}

// The NHS number pattern has both flag fields, the patient id pattern only the placeholder field,
// and other columns neither. `is_placeholder` and `validity` keep their defaults of 0 and 2.
// `fill_hashed` starts from this value, which also wipes the flags a reused cell had from an
// earlier row.
ProtectedFlags missing_flags(const records::ColumnConfig& c) {
  ProtectedFlags f;
  f.has_valid_field = c.anon_pattern == AnonPattern::NhsNumber;
  f.has_placeholder_field = f.has_valid_field || c.anon_pattern == AnonPattern::PatientId;
  return f;
}

// `out` as the alternative T, keeping its buffers when it already is one.
template <class T>
T& cell_as(OutputValue& out) {
  // A kept cell still holds its previous value, so the caller must overwrite or clear each of its
  // fields.
  if (auto* v = std::get_if<T>(&out)) return *v;
  return out.emplace<T>();
}

// Hash, token, flags and (when `encrypted`) the sealed source value of a pseudonymised value.
template <class Cell>
std::expected<void, std::string> fill_hashed(Cell& cell, const records::ColumnConfig& column, std::string_view value,
                                             const protect::Pseudonymiser& pseudonymiser,
                                             const crypto::CellCipher* cipher) {
  // Hash texts are swapped between this thread's value and the cell: neither allocates once warm.
  thread_local protect::ProtectedValue pv;
  if (auto r = protect::pseudonymise_value(column, value, pseudonymiser, pv); !r) return r;
  cell.flags = missing_flags(column);
  // Stays empty for a placeholder or blank value, so nothing is sealed and the cell is marked
  // empty.
  std::string_view source;
  switch (pv.kind) {
    case protect::ProtectedValue::Hash:
      source = value;
      cell.flags.validity = pv.validity == protect::Validity::Valid     ? 1
                            : pv.validity == protect::Validity::Invalid ? 0
                                                                        : 2;
      break;
    case protect::ProtectedValue::Placeholder:
      cell.flags.is_placeholder = cell.flags.has_placeholder_field;
      break;
    case protect::ProtectedValue::Blank:
      break;
  }
  // The token is made from the hash in the cell, so the swap has to come first.
  cell.hash.swap(pv.hash);
  protect::pseudonym_token(cell.hash, cell.token);
  cell.empty = source.empty();
  if constexpr (std::is_same_v<Cell, HashedEncrypted>) {
    // Sealing appends, so the previous row's sealed text must go first; with an empty source the
    // field then stays empty.
    cell.encrypted.clear();
    return seal_value_into(source, cipher, cell.encrypted);
  }
  return {};
}

}  // namespace

OutputValue missing_output_value(const records::ColumnConfig& column, bool encrypted) {
  const bool generalising = is_generalising(column);
  if (encrypted) {
    if (generalising) return GeneralisedEncrypted{{}, {}, true};
    return HashedEncrypted{{}, {}, {}, missing_flags(column), true};
  }
  if (generalising) return Generalised{{}, true};
  return Hashed{{}, {}, missing_flags(column), true};
}

std::expected<void, std::string> protected_output_value_into(const records::ColumnConfig& column,
                                                             std::string_view value, bool encrypted,
                                                             const protect::Pseudonymiser& pseudonymiser,
                                                             const crypto::CellCipher* cipher,
                                                             const std::optional<std::string>& date_locale,
                                                             OutputValue& out) {
  // Text of nothing but white space becomes empty here, before either branch, so it is not sealed.
  // The trimmed form serves only this test: any other value goes on with its outer spaces kept.
  if (text::trim(value).empty()) value = {};
  if (is_generalising(column)) {
    if (!encrypted) {
      auto& cell = cell_as<Generalised>(out);
      cell.text = protect::generalise_value(column, value, std::nullopt);
      cell.empty = value.empty();
      return {};
    }
    auto& cell = cell_as<GeneralisedEncrypted>(out);
    // A reused cell must be cleared here for the same reason as in `fill_hashed`. A sealing
    // failure returns before the generalised text is replaced.
    cell.encrypted.clear();
    if (auto r = seal_value_into(value, cipher, cell.encrypted); !r) return r;
    cell.text = protect::generalise_value(column, value, date_locale);
    cell.empty = value.empty();
    return {};
  }
  if (encrypted) return fill_hashed(cell_as<HashedEncrypted>(out), column, value, pseudonymiser, cipher);
  return fill_hashed(cell_as<Hashed>(out), column, value, pseudonymiser, cipher);
}

namespace {

// A plain cell's text read under its column type, before it becomes JSON.
struct TypedValue {
  // `kind` says which of the other members counts; the rest may hold leftovers, since
  // `json_value_for_column` reuses one object per thread. `text` may point into `formatted` or
  // into the caller's text, so it must be used before either changes.
  enum Kind { Null, Integer, Float, Boolean, Text } kind = Null;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::string_view text;  // the cell's own text, or `formatted`
  std::string formatted;
};

void read_typed(ColumnType type, std::string_view s, const std::optional<std::string>& date_locale, TypedValue& out) {
  using sources::ParseKind;
  // The default result is the cell's own text, so a case below that cannot read it just returns
  // and the value is written as it stands.
  out.kind = TypedValue::Text;
  out.text = s;
  auto formatted = [&](std::string text) {
    // The view is taken after the move, because the assignment can change the buffer that
    // `formatted` uses.
    out.formatted = std::move(text);
    out.text = out.formatted;
  };
  // Tests the text untrimmed: a single space is not null and goes on to the switch.
  if (s.empty()) {
    out.kind = TypedValue::Null;
    return;
  }
  switch (type) {
    case ColumnType::Integer:
      if (auto v = number::parse_int64(s)) {
        out.kind = TypedValue::Integer;
        out.integer = *v;
      }
      return;
    case ColumnType::Decimal:
      // Only a number a double holds exactly becomes a JSON number. Not-a-number and the
      // infinities, which JSON has no number for, are the texts "NaN", "Infinity" and
      // "-Infinity"; any other text ("1e400", more digits than a double keeps) stays the text it
      // is, as a value that is no number does: a number is never written rounded, nor a value left
      // out.
      if (auto v = number::parse_exact_double(s)) {
        out.kind = TypedValue::Float;
        out.number = *v;
      } else if (number::is_float_literal(s) && s.find_first_of("0123456789") == std::string_view::npos) {
        // Only a literal without digits gets here. NaN is tested first because `d > 0` is false
        // for it, which would make it "-Infinity".
        const double d = number::parse_float_literal(s).value_or(0);
        out.text = std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
      }
      return;
    case ColumnType::Boolean: {
      // Case does not matter, but spaces do: "YES" is true, while " yes" stays text.
      std::string l = text::to_lower(s);
      if (l == "true" || l == "yes" || l == "y" || l == "1" || l == "false" || l == "no" || l == "n" || l == "0") {
        out.kind = TypedValue::Boolean;
        out.boolean = l == "true" || l == "yes" || l == "y" || l == "1";
      }
      return;
    }
    case ColumnType::Date: {
      std::string_view t = text::trim(s);
      // The first format that reads the text wins, so the order settles ambiguous dates. If the
      // locale's format does not read "03/04/2024", the day-first format makes it
      // "2024-04-03T00:00:00Z"; "12/25/2024" has no month 25 and falls through to the month-first
      // format.
      for (std::string_view f :
           {protect::date_format_for_locale(date_locale), std::string_view("%Y-%m-%d"), std::string_view("%d/%m/%Y"),
            std::string_view("%m/%d/%Y"), std::string_view("%d.%m.%Y")})
        if (auto d = sources::parse_with_format(t, f, ParseKind::Date)) {
          char b[32];
          std::snprintf(b, sizeof b, "%04d-%02u-%02uT00:00:00Z", d->year, d->month, d->day);
          return formatted(b);
        }
      return;
    }
    case ColumnType::Datetime: {
      std::string_view t = text::trim(s);
      // Comes before all the parsing, so such a text is written with its digits intact.
      if (finer_than_nanoseconds(t)) return;
      if (auto d = sources::parse_rfc3339(t)) return formatted(iso_z(*d));
      // `iso_z` writes "Z" without shifting anything, so the offset is read from the text and
      // taken off first: "2024-01-01 00:30:00+0100" becomes "2023-12-31T23:30:00Z".
      for (std::string_view f : {"%Y-%m-%dT%H:%M:%S%z", "%Y-%m-%dT%H:%M:%S%.f%z", "%Y-%m-%d %H:%M:%S%z"})
        if (auto d = sources::parse_with_format(t, f, ParseKind::Offset))
          if (auto off = trailing_offset_minutes(t)) return formatted(iso_z(shift_minutes(*d, *off)));
      // A text without an offset is taken as UTC and keeps its clock time. Day-first again comes
      // before month-first.
      for (std::string_view f : {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%d/%m/%Y %H:%M:%S", "%m/%d/%Y %H:%M:%S"})
        if (auto d = sources::parse_with_format(t, f, ParseKind::DateTime)) return formatted(iso_z(*d));
      return;
    }
    case ColumnType::Time:
      // Unlike the date cases this one does not trim, so " 9:05" stays text.
      if (auto v = read_time(s)) formatted(std::move(*v));
      return;
    default:
      return;
  }
}

}  // namespace

bool json_value_for_column(std::string& out, ColumnType type, std::string_view text,
                           const std::optional<std::string>& date_locale) {
  thread_local TypedValue t;
  read_typed(type, text, date_locale, t);
  switch (t.kind) {
    case TypedValue::Null:
      return false;
    case TypedValue::Integer: {
      // The longest 64-bit integer, "-9223372036854775808", has 20 characters, so the conversion
      // cannot run out of room and its error code needs no check.
      char b[24];
      out.append(b, std::to_chars(b, b + sizeof b, t.integer).ptr);
      return true;
    }
    case TypedValue::Float:
      json::append_double(out, t.number);
      return true;
    case TypedValue::Boolean:
      out += t.boolean ? "true" : "false";
      return true;
    case TypedValue::Text:
      json::append_string(out, t.text);
      return true;
  }
  return false;
}

// ISO date and duration cells give their stored text as it is, while serial dates are converted.
// All error cells give the same word, whatever the error, and an empty cell gives an empty text.
std::string excel_cell_text(const workbook::Cell& c) {
  using workbook::CellKind;
  switch (c.kind) {
    case CellKind::Float:
      return workbook::plain_number_text(c.number);
    case CellKind::Text:
    case CellKind::DateTimeIso:
    case CellKind::DurationIso:
      return c.text;
    case CellKind::Bool:
      return c.integer ? "true" : "false";
    case CellKind::Error:
      return "Error";
    case CellKind::Empty:
      return {};
    case CellKind::DateTime:
      return workbook::excel_serial_datetime_text(c, workbook::DateForm::Export);
  }
  return {};
}

}  // namespace kv::exporter
