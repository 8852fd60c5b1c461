// Protected output values and the database export's row blocks.
#include "protect/protected_rows.h"

#include <tbb/parallel_for.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/number.h"
#include "core/text.h"
#include "protect/generalise.h"
#include "sources/datetime.h"
#include "sources/workbook/cell_text.h"

namespace kv::protect {
namespace {

using records::AnonPattern;
using records::ColumnType;

constexpr std::string_view kNoCipher =
    "Encryption is required but not configured. Cannot generate encrypted value without a valid encryption key.";

// These patterns are written as generalised text; protected columns with another pattern, or none,
// go through pseudonymise_value instead.
bool is_generalised(const records::ColumnConfig& c) {
  return c.anon_pattern &&
         (*c.anon_pattern == AnonPattern::Date || *c.anon_pattern == AnonPattern::Postcode ||
          *c.anon_pattern == AnonPattern::Generic);
}

std::string two(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u", v);
  return b;
}

// Writes the fields as they stand with a "Z" suffix and no conversion, so a time with an offset
// has to pass through shift_minutes first. Fractions of a second are not written.
std::string iso_z(const sources::DateTime& d) {
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02u-%02uT%02u:%02u:%02uZ", d.year, d.month, d.day, d.hour, d.minute, d.second);
  return b;
}

// A trailing "+hh:mm", "+hhmm" or "+hh" offset in minutes east of UTC.
std::optional<int> trailing_offset_minutes(std::string_view s) {
  auto pos = s.find_last_of("+-");
  // The hyphens of a yyyy-mm-dd date sit at positions 4 and 7, so a sign before position 10
  // belongs to the date and is no offset.
  if (pos == std::string_view::npos || pos < 10) return std::nullopt;
  std::string_view o = s.substr(pos + 1);
  int sign = s[pos] == '-' ? -1 : 1;
  std::string digits;
  for (char ch : o)
    if (ch != ':') digits.push_back(ch);
  if (digits.size() != 4 && digits.size() != 2) return std::nullopt;
  // In "2024-01-02T03:04:05+05:30" the digits are 0530, giving 5 * 60 + 30 = 330. The conversions
  // expect digits; the caller asks only after the text has matched a format with an offset.
  int h = std::stoi(digits.substr(0, 2));
  int m = digits.size() == 4 ? std::stoi(digits.substr(2, 2)) : 0;
  return sign * (h * 60 + m);
}

// Subtracts the offset to get UTC: 2024-01-02 03:04:05 with 330 minutes becomes 2024-01-01
// 21:34:05. The arithmetic runs on a time point, so day, month and year carry over correctly.
sources::DateTime shift_minutes(const sources::DateTime& d, int minutes) {
  using namespace std::chrono;
  sys_days day = year_month_day{year{d.year}, month{d.month}, std::chrono::day{d.day}};
  sys_seconds t = day + hours{d.hour} + std::chrono::minutes{d.minute} + seconds{d.second} - std::chrono::minutes{minutes};
  // Rounding down, not towards zero, keeps the time of day non-negative for dates before 1970 as
  // well.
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
  return out;
}

// Accepts h:m or h:m:s with one or two digits per part and puts the time on a fixed date: "9:05"
// becomes "1900-01-01T09:05:00Z". Spaces are not trimmed, so they make the text fail.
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
  // The loop runs one step past the end so that the last part is stored as well; "9:" therefore
  // yields an empty second part, which num rejects.
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == ':') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  auto h = num(parts[0], 23, true), m = num(parts[1], 59, true);
  std::optional<unsigned> sec = 0u;
  // Allows 60 for a leap second; it is written out as 60, not carried into the next minute.
  if (parts.size() == 3) sec = num(parts[2], 60, true);
  if (!h || !m || !sec) return std::nullopt;
  return "1900-01-01T" + two(*h) + ":" + two(*m) + ":" + two(*sec) + "Z";
}

void put_sorted(json::Writer& w, const std::map<std::string, json::Value, std::less<>>& m) {
  w.begin_object();
  for (const auto& [k, v] : m) w.key(k).value(v);
  w.end_object();
}

std::expected<std::string, std::string> seal_or_fail(std::string_view text, const crypto::CellCipher* cipher) {
  auto r = encrypt_value_or_fail(text, cipher);
  if (!r) return std::unexpected("Encryption failed: " + r.error());
  return r;
}

}  // namespace

// Sorts a pseudonymised value into output fields. Which flag fields exist depends on the column's
// pattern alone, so it is the same for each row; what they hold depends on the value. Only a
// hashed value carries its source text on, which leaves placeholders and blanks with nothing to
// encrypt.
CellFields protected_cell_fields(const records::ColumnConfig& column, const ProtectedValue& v, std::string_view source) {
  CellFields f;
  const bool nhs = column.anon_pattern == AnonPattern::NhsNumber;
  f.flags.has_valid_field = nhs;
  f.flags.has_placeholder_field = nhs || column.anon_pattern == AnonPattern::PatientId;
  switch (v.kind) {
    case ProtectedValue::Hash:
      f.hash = v.hash;
      f.source = std::string(source);
      // Coded as 1 for valid, 0 for invalid and 2 for not determined; the writers below rely on
      // these numbers.
      f.flags.validity = v.validity == Validity::Valid ? 1 : v.validity == Validity::Invalid ? 0 : 2;
      break;
    case ProtectedValue::Placeholder:
      f.flags.is_placeholder = f.flags.has_placeholder_field;
      break;
    case ProtectedValue::Blank: break;
  }
  return f;
}

std::expected<std::string, std::string> encrypt_value_or_fail(std::string_view text, const crypto::CellCipher* cipher) {
  // Empty text stays empty and is tested before the cipher, so a blank cell succeeds even when no
  // key is configured.
  if (text.empty()) return std::string();
  if (!cipher) return std::unexpected(std::string(kNoCipher));
  auto r = crypto::encrypt_text(*cipher, text);
  if (!r) return std::unexpected("Encryption failed: " + r.error());
  return r;
}

// Adds a cell for each flag field the column has, even when there is nothing to say, so that rows
// keep the same width. Undetermined validity is an empty cell, and the placeholder cell is "true"
// or empty, not "false".
void validity_flag_cells(const CellFlags& f, std::vector<std::string>& out) {
  if (f.has_valid_field) out.emplace_back(f.validity == 1 ? "true" : f.validity == 0 ? "false" : "");
  if (f.has_placeholder_field) out.emplace_back(f.is_placeholder ? "true" : "");
}

json::Value ndjson_placeholder_object(bool encrypted) {
  json::Object o;
  o.push_back({"anonymized", nullptr});
  if (encrypted) o.push_back({"encrypted", nullptr});
  o.push_back({"hash", nullptr});
  o.push_back({"placeholder", true});
  return o;
}

// The encrypted member appears only when a value was passed, and "valid" only for a column that
// has the field and a validity that was determined.
json::Value ndjson_protected_object(const CellFlags& f, std::string_view hash, std::string_view token,
                                    std::optional<std::string> encrypted) {
  json::Object o;
  o.push_back({"anonymized", token});
  if (encrypted) o.push_back({"encrypted", std::move(*encrypted)});
  o.push_back({"hash", hash});
  if (f.has_valid_field && f.validity != 2) o.push_back({"valid", f.validity == 1});
  return o;
}

// Converts text to the JSON type of its column. Empty text becomes null, and text that does not
// fit the type is returned unchanged as a string, so unexpected input stays visible in the output.
json::Value json_value_for_column(ColumnType type, std::string_view s, const std::optional<std::string>& date_locale) {
  using sources::ParseKind;
  if (s.empty()) return nullptr;
  switch (type) {
    case ColumnType::Integer:
      if (auto v = number::parse_int64(s)) return *v;
      return s;
    case ColumnType::Decimal:
      // JSON has no infinity or NaN, so a number that parses to one of these becomes null.
      if (auto v = number::parse_float_literal(s)) return std::isfinite(*v) ? json::Value(*v) : json::Value(nullptr);
      return s;
    case ColumnType::Boolean: {
      std::string l = text::to_lower(s);
      if (l == "true" || l == "yes" || l == "y" || l == "1") return true;
      if (l == "false" || l == "no" || l == "n" || l == "0") return false;
      return s;
    }
    case ColumnType::Date: {
      std::string_view t = text::trim(s);
      // The first matching format wins: the locale's own, then ISO, then day before month. So
      // 03/04/2024 reads as 3 April unless the locale's format has already matched, and
      // month-first serves texts such as 04/25/2024.
      for (std::string_view f : {date_format_for_locale(date_locale), std::string_view("%Y-%m-%d"),
                                 std::string_view("%d/%m/%Y"), std::string_view("%m/%d/%Y"), std::string_view("%d.%m.%Y")})
        if (auto d = sources::parse_with_format(t, f, ParseKind::Date)) {
          char b[32];
          std::snprintf(b, sizeof b, "%04d-%02u-%02uT00:00:00Z", d->year, d->month, d->day);
          return std::string(b);
        }
      return s;
    }
    case ColumnType::Datetime: {
      std::string_view t = text::trim(s);
      if (auto d = sources::parse_rfc3339(t)) return iso_z(*d);
      // Formats with an offset come before those without, and their result is shifted to UTC.
      for (std::string_view f : {"%Y-%m-%dT%H:%M:%S%z", "%Y-%m-%dT%H:%M:%S%.f%z", "%Y-%m-%d %H:%M:%S%z"})
        if (auto d = sources::parse_with_format(t, f, ParseKind::Offset))
          if (auto off = trailing_offset_minutes(t)) return iso_z(shift_minutes(*d, *off));
      // A text without an offset is not shifted; its clock time is written with "Z" as it stands.
      for (std::string_view f : {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%d/%m/%Y %H:%M:%S", "%m/%d/%Y %H:%M:%S"})
        if (auto d = sources::parse_with_format(t, f, ParseKind::DateTime)) return iso_z(*d);
      return s;
    }
    case ColumnType::Time:
      if (auto v = read_time(s)) return *v;
      return s;
    default: return s;
  }
}

// Renders a workbook cell as text. Date cells are day serials whose fraction is the time of day; a
// serial that cannot be shown as a date falls back to its plain number.
std::string excel_cell_text(const workbook::Cell& c) {
  using workbook::CellKind;
  switch (c.kind) {
    case CellKind::Int: return std::to_string(c.integer);
    case CellKind::Float: return workbook::plain_number_text(c.number);
    case CellKind::Text:
    case CellKind::DateTimeIso:
    case CellKind::DurationIso: return c.text;
    case CellKind::Bool: return c.integer ? "true" : "false";
    case CellKind::Error: return "Error";
    case CellKind::Empty: return {};
    case CellKind::DateTime: {
      using namespace std::chrono;
      double d = c.number;
      // Infinity and NaN must leave here, because converting them to an integer below would be
      // undefined.
      if (!std::isfinite(d) || std::fabs(d) > 1e9) return workbook::plain_number_text(d);
      double whole = std::trunc(d);
      double frac = d - whole;
      // Rounds to whole seconds: a fraction of 0.5 gives 43200, which is 12:00:00, and 0.999999
      // gives 86400, which the step below turns into the next day.
      double secs_f = std::round(frac * 86400.0);
      std::uint64_t secs = secs_f < 0 ? 0 : secs_f > 4294967295.0 ? 4294967295ull : static_cast<std::uint64_t>(secs_f);
      sys_days base = year_month_day{year{1900}, January, day{1}};
      // The 2 covers serials starting at 1 and the 29 February 1900 that the 1900 date system
      // counts although it did not exist. Serial 45292 is thus 45290 days after 1 January 1900,
      // which is 1 January 2024.
      sys_days date = base + days{static_cast<long long>(whole) - 2};
      // A time that rounds up to a whole day is midnight of the next day, as the readers have it.
      if (secs >= 86400) {
        date += days{1};
        secs = 0;
      }
      year_month_day ymd{date};
      if (!ymd.ok() || int(ymd.year()) < -262143 || int(ymd.year()) > 262142) return workbook::plain_number_text(d);
      std::uint64_t hour = std::min<std::uint64_t>(secs / 3600, 23);
      std::uint64_t rest = secs % 3600;
      sources::DateTime dt;
      dt.year = int(ymd.year());
      dt.month = unsigned(ymd.month());
      dt.day = unsigned(ymd.day());
      dt.hour = static_cast<unsigned>(hour);
      dt.minute = static_cast<unsigned>(rest / 60);
      dt.second = static_cast<unsigned>(rest % 60);
      return iso_z(dt);
    }
  }
  return {};
}

// Prepares one CSV cell without encrypting anything: with encryption on, the source text travels
// in the cell and protected_row_csv_cells seals it later, when the block is written.
std::expected<ProtectedCell, std::string> protect_cell(const records::ColumnConfig& column, std::string_view s,
                                                       const Pseudonymiser& p,
                                                       const std::optional<std::string>& date_locale, bool encrypted) {
  ProtectedCell cell;
  if (is_generalised(column)) {
    // Text of spaces alone counts as blank and is cleared; other text keeps its outer spaces, so
    // what gets encrypted is the original value.
    std::string t = text::trim(s).empty() ? std::string() : std::string(s);
    cell.text = generalise_value(column, t, date_locale);
    if (encrypted) {
      cell.form = ProtectedCell::GeneralisedEncrypted;
      cell.source = std::move(t);
    }
    return cell;
  }
  auto v = pseudonymise_value(column, s, p);
  if (!v) return std::unexpected(v.error());
  CellFields f = protected_cell_fields(column, *v, s);
  cell.form = encrypted ? ProtectedCell::HashedEncrypted : ProtectedCell::Hashed;
  cell.text = std::move(f.hash);
  if (encrypted) cell.source = std::move(f.source);
  cell.flags = f.flags;
  return cell;
}

// The NDJSON counterpart of protect_cell; each cell also carries its name and type, because a row
// becomes an object with keys.
std::expected<NdjsonCell, std::string> protect_cell_ndjson(const records::ColumnConfig& column, std::string_view s,
                                                           const Pseudonymiser& p,
                                                           const std::optional<std::string>& date_locale,
                                                           bool encrypted) {
  NdjsonCell cell;
  cell.name = column.effective_name();
  cell.type = column.column_type;
  if (is_generalised(column)) {
    std::string t = text::trim(s).empty() ? std::string() : std::string(s);
    cell.text = generalise_value(column, t, date_locale);
    // Without encryption no source is kept, so blankness has to be recorded here for the writer to
    // leave the member out.
    cell.blank = t.empty();
    if (encrypted) {
      cell.kind = NdjsonCell::GeneralisedEncrypted;
      cell.source = std::move(t);
    } else {
      cell.kind = NdjsonCell::Generalised;
    }
    return cell;
  }
  auto v = pseudonymise_value(column, s, p);
  if (!v) return std::unexpected(v.error());
  CellFields f = protected_cell_fields(column, *v, s);
  cell.kind = encrypted ? NdjsonCell::HashedEncrypted : NdjsonCell::Hashed;
  cell.text = std::move(f.hash);
  // Kept even without encryption: the row writer takes an empty source as the sign of a blank cell
  // and omits it. The plain source itself is not written.
  cell.source = std::move(f.source);
  cell.flags = f.flags;
  return cell;
}

NdjsonRow append_period_cells(const PeriodExpansion& pairs, NdjsonRow row) {
  for (const auto& [name, value] : pairs) {
    NdjsonCell c;
    c.kind = NdjsonCell::Plain;
    c.name = name;
    c.text = value;
    c.type = ColumnType::String;
    row.push_back(std::move(c));
  }
  return row;
}

// Turns one row into one row per expansion, with the period values appended as plain text: three
// expansions give three copies with different endings. With no expansions the row is stored once,
// unchanged.
void append_injected_values(CsvRowBlock& block, CsvRow row, const std::vector<PeriodExpansion>& expansions) {
  if (expansions.empty()) {
    block.rows.push_back(std::move(row));
    return;
  }
  for (const auto& e : expansions) {
    CsvRow r = row;
    for (const auto& [name, value] : e) r.push_back(ProtectedCell{ProtectedCell::Text, value, {}, {}});
    block.rows.push_back(std::move(r));
  }
}

// Same rule as append_injected_values, but the added values carry names.
void write_database_ndjson_rows(NdjsonRowBlock& block, NdjsonRow row, const std::vector<PeriodExpansion>& expansions) {
  if (expansions.empty()) {
    block.rows.push_back(std::move(row));
    return;
  }
  for (const auto& e : expansions) block.rows.push_back(append_period_cells(e, row));
}

// Flattens a row to CSV cells in a fixed order per column: hash or generalised text, ciphertext if
// encrypted, token, then the flags. An encrypted column with both flag fields takes five cells.
// Blank values still fill their places with empty cells, since a skipped one would shift the cells
// after it. The first encryption error ends the row.
std::expected<std::vector<std::string>, std::string> protected_row_csv_cells(const crypto::CellCipher* cipher, const CsvRow& row) {
  std::vector<std::string> out;
  out.reserve(row.size() * 2);
  for (const auto& c : row) {
    switch (c.form) {
      case ProtectedCell::Text: out.push_back(c.text); break;
      case ProtectedCell::GeneralisedEncrypted: {
        out.push_back(c.text);
        auto e = seal_or_fail(c.source, cipher);
        if (!e) return std::unexpected(e.error());
        out.push_back(std::move(*e));
        break;
      }
      case ProtectedCell::HashedEncrypted: {
        out.push_back(c.text);
        auto e = seal_or_fail(c.source, cipher);
        if (!e) return std::unexpected(e.error());
        out.push_back(std::move(*e));
        out.push_back(c.text.empty() ? std::string() : pseudonym_token(c.text));
        validity_flag_cells(c.flags, out);
        break;
      }
      case ProtectedCell::Hashed:
        out.push_back(c.text);
        out.push_back(c.text.empty() ? std::string() : pseudonym_token(c.text));
        validity_flag_cells(c.flags, out);
        break;
    }
  }
  return out;
}

// Builds one JSON object per row. Unlike CSV, blank values are left out, since members are found
// by name. The map sorts the members by name, and of two cells with the same name the later one
// replaces the earlier.
std::expected<std::string, std::string> protected_row_ndjson_object(const crypto::CellCipher* cipher, const NdjsonRow& row) {
  std::map<std::string, json::Value, std::less<>> obj;
  for (const auto& c : row) {
    switch (c.kind) {
      case NdjsonCell::Plain: {
        auto v = json_value_for_column(c.type, c.text, std::nullopt);
        if (!v.is_null()) obj[c.name] = std::move(v);
        break;
      }
      case NdjsonCell::Generalised:
        if (!c.blank) obj[c.name] = json::Object{{"anonymized", c.text}};
        break;
      case NdjsonCell::GeneralisedEncrypted: {
        if (c.source.empty()) break;
        auto e = seal_or_fail(c.source, cipher);
        if (!e) return std::unexpected(e.error());
        obj[c.name] = json::Object{{"anonymized", c.text}, {"encrypted", std::move(*e)}};
        break;
      }
      case NdjsonCell::HashedEncrypted:
      case NdjsonCell::Hashed: {
        const bool enc = c.kind == NdjsonCell::HashedEncrypted;
        // Tested before the source, because a placeholder carries no source text and would
        // otherwise be dropped as blank.
        if (c.flags.is_placeholder) {
          obj[c.name] = ndjson_placeholder_object(enc);
          break;
        }
        if (c.source.empty()) break;
        std::optional<std::string> sealed;
        if (enc) {
          auto e = seal_or_fail(c.source, cipher);
          if (!e) return std::unexpected(e.error());
          sealed = std::move(*e);
        }
        obj[c.name] = ndjson_protected_object(c.flags, c.text, pseudonym_token(c.text), std::move(sealed));
        break;
      }
    }
  }
  json::Writer w;
  put_sorted(w, obj);
  return w.take();
}

namespace {

// Converts rows in parallel and returns them in their original order. The callable runs on several
// threads at once, so whatever it captures must allow concurrent use. rows[0] appears only inside
// decltype and is not evaluated, so an empty vector is no problem there.
template <class Row, class Convert>
auto convert_block(const std::vector<Row>& rows, Convert convert)
    -> std::expected<std::vector<typename decltype(convert(rows[0]))::value_type>, std::string> {
  using Out = typename decltype(convert(rows[0]))::value_type;
  // One slot per row, written only by the task that handles that row, so no lock is needed.
  std::vector<std::optional<Out>> done(rows.size());
  std::vector<std::optional<std::string>> failed(rows.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 64), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      auto x = convert(rows[i]);
      if (x) done[i] = std::move(*x);
      else failed[i] = std::move(x.error());
    }
  });
  // Scanning in row order reports the error of the earliest failing row, whichever thread finished
  // first.
  for (auto& f : failed)
    if (f) return std::unexpected(std::move(*f));
  std::vector<Out> out;
  out.reserve(rows.size());
  // Each slot is filled by now: a row without a result has an error, and that has already
  // returned.
  for (auto& d : done) out.push_back(std::move(*d));
  return out;
}

}  // namespace

// Converts the whole block before the first record is written, so a failed encryption writes none
// of it. The block is counted and cleared only after every record was accepted. If the writer
// fails midway the rows stay in the block, and a second call would send the earlier ones again.
std::expected<void, std::string> write_database_csv_block(sources::CsvWriter& writer, CsvRowBlock& block, const crypto::CellCipher* cipher) {
  if (block.rows.empty()) return {};
  auto converted = convert_block(block.rows, [&](const CsvRow& r) { return protected_row_csv_cells(cipher, r); });
  if (!converted) return std::unexpected(converted.error());
  for (const auto& rec : *converted)
    if (auto w = writer.write_record(std::span<const std::string>(rec)); !w)
      return std::unexpected("Failed to write record: " + w.error());
  block.written += block.rows.size();
  block.rows.clear();
  return {};
}

std::expected<void, std::string> write_database_ndjson_block(files::ByteSink& out, NdjsonRowBlock& block,
                                                             const crypto::CellCipher* cipher) {
  if (block.rows.empty()) return {};
  auto converted = convert_block(block.rows, [&](const NdjsonRow& r) { return protected_row_ndjson_object(cipher, r); });
  if (!converted) return std::unexpected(converted.error());
  std::size_t total = 0;
  // One more byte per object for its line feed, so the text is allocated once.
  for (const auto& s : *converted) total += s.size() + 1;
  std::string text;
  text.reserve(total);
  for (const auto& s : *converted) {
    text += s;
    text += '\n';
  }
  // The block goes out as a single write; on failure its rows and count stay as they were.
  if (auto w = out.write(text); !w) return std::unexpected("Failed to write batch: " + w.error());
  block.written += block.rows.size();
  block.rows.clear();
  return {};
}

}  // namespace kv::protect
