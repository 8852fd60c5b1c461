#include "sources/workbook/cell_text.h"

#include <locale.h>
#include <stdlib.h>
#include <clocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "core/civil_date.h"
#include "core/number.h"
#include "core/text.h"

namespace kv::workbook {

bool read_number(std::string_view text, double& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return true;
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string s(text);
  char* end = nullptr;
  out = strtod_l(s.c_str(), &end, c_locale);
  return end != s.c_str();
}

std::string plain_number_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (d == 0) return "0";
  return number::plain_number_text(d);
}

std::string cell_error_text(std::uint32_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    case 0x2B:
      return "#GETTING_DATA";
    default:
      return "#ERR";
  }
}

namespace {

struct SerialDateTime {
  civil::Date date;
  std::uint32_t seconds = 0;  // of the day
};

// The day (of civil::Date's count) that a whole day number stands for, or none for the 1900
// system's day 60, the 29 February 1900 that its count holds and no calendar has.
std::optional<std::int64_t> serial_day(std::int64_t number, bool system_1904) {
  // Day 0 of each count: 1904-01-01; 1899-12-30 for the 1900 system's days from 61 (1900-03-01)
  // on and before 1 (1899-12-30 and earlier, continuing that count backwards), and 1899-12-31 for
  // its days 1 (1900-01-01) to 59 (1900-02-28), before the day that never was.
  static const std::int64_t day0_1904 = civil::days_from_date(1904, 1, 1);
  static const std::int64_t day0_1900 = civil::days_from_date(1899, 12, 30);
  if (system_1904) return day0_1904 + number;
  if (number == 60) return std::nullopt;
  return day0_1900 + number + (number >= 1 && number <= 59 ? 1 : 0);
}

// The date and time of a DateTime cell, or none outside the years a cell is written for.
std::optional<SerialDateTime> serial_date_time(const Cell& cell) {
  static const std::int64_t first_day = civil::days_from_date(kFirstCellYear, 1, 1);
  static const std::int64_t last_day = civil::days_from_date(kLastCellYear, 12, 31);
  const double serial = cell.number;
  // Far past either end (and within what a day count holds) before anything is converted.
  if (!std::isfinite(serial) || std::fabs(serial) > 1e9) return std::nullopt;
  // The day is the whole day at or before the serial, before a count's day 0 too: -1.5 is noon of
  // day -2 (its fraction is the time of day, from 0 up).
  const double whole = std::floor(serial);
  auto number = static_cast<std::int64_t>(whole);
  const double seconds = std::round((serial - whole) * 86400.0);
  auto s = static_cast<std::uint32_t>(seconds);
  if (s >= 86400) {  // a time that rounds up to a whole day is midnight of the next day
    ++number;
    s = 0;
  }
  const auto day = serial_day(number, cell.counts_from_1904());
  if (!day || *day < first_day || *day > last_day) return std::nullopt;
  return SerialDateTime{civil::date_from_days(*day), s};
}

}  // namespace

bool written_as_date(const Cell& cell) { return cell.kind == CellKind::DateTime && serial_date_time(cell); }

std::string excel_serial_datetime_text(const Cell& cell, DateForm form) {
  const auto dt = serial_date_time(cell);
  if (!dt) return plain_number_text(cell.number);
  const bool preview = form == DateForm::Preview;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%0*d-%02u-%02u%c%02u:%02u:%02u%s", dt->date.year < 0 ? 5 : 4, dt->date.year,
                dt->date.month, dt->date.day, preview ? ' ' : 'T', unsigned(dt->seconds / 3600),
                unsigned(dt->seconds % 3600 / 60), unsigned(dt->seconds % 60), preview ? "" : "Z");
  return buf;
}

std::string worksheet_cell_text(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Empty:
      return {};
    case CellKind::Float:
      return plain_number_text(cell.number);
    case CellKind::Text:
    case CellKind::DateTimeIso:
    case CellKind::DurationIso:
      return cell.text;
    case CellKind::Bool:
      return cell.as_bool() ? "true" : "false";
    case CellKind::DateTime:
      return excel_serial_datetime_text(cell, DateForm::Preview);
    case CellKind::Error:
      return "Error";
  }
  return {};
}

bool cell_has_value(CellKind kind, std::string_view text) {
  switch (kind) {
    case CellKind::Empty:
      return false;
    case CellKind::Text:
      return !text::trim(text).empty();
    default:
      return true;
  }
}

}  // namespace kv::workbook
