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

// The date and time of a 1900-system serial, or none outside the years a cell is written for.
std::optional<SerialDateTime> serial_date_time(double serial) {
  static const std::int64_t first_day = civil::days_from_date(kFirstCellYear, 1, 1);
  static const std::int64_t last_day = civil::days_from_date(kLastCellYear, 12, 31);
  constexpr std::int64_t kSerialOf1970 = 25569;  // the serial of day 0 of civil::Date's count
  // Far past either end (and within what a day count holds) before anything is converted.
  if (!std::isfinite(serial) || std::fabs(serial) > 1e9) return std::nullopt;
  const double whole = std::trunc(serial);
  std::int64_t day = static_cast<std::int64_t>(whole) - kSerialOf1970;
  const double seconds = std::max(0.0, std::round((serial - whole) * 86400.0));
  auto s = static_cast<std::uint32_t>(seconds);
  if (s >= 86400) {  // a time that rounds up to a whole day is midnight of the next day
    ++day;
    s = 0;
  }
  if (day < first_day || day > last_day) return std::nullopt;
  return SerialDateTime{civil::date_from_days(day), s};
}

}  // namespace

std::string excel_serial_datetime_text(const Cell& cell, DateForm form) {
  const auto dt = serial_date_time(cell.serial_1900());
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
    case CellKind::Error:
      return false;
    case CellKind::Text:
      return !text::trim(text).empty();
    default:
      return true;
  }
}

}  // namespace kv::workbook
