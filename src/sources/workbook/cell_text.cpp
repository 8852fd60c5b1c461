#include "sources/workbook/cell_text.h"

#include <locale.h>
#include <stdlib.h>
#include <clocale>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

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

std::string excel_serial_datetime_text(double serial) {
  using namespace std::chrono;
  // Beyond about ±11 million days the date leaves the calendar of std::chrono.
  if (!std::isfinite(serial) || std::fabs(serial) > 1.0e7) return plain_number_text(serial);
  double whole = std::trunc(serial);
  auto days = static_cast<long long>(whole) - 2;
  sys_days date = sys_days(year{1900} / January / 1) + std::chrono::days(days);
  year_month_day ymd(date);
  if (!ymd.ok() || int(ymd.year()) < -9999 || int(ymd.year()) > 9999) return plain_number_text(serial);
  double seconds = std::round((serial - whole) * 86400.0);
  if (seconds < 0) seconds = 0;
  auto s = static_cast<std::uint64_t>(seconds);
  if (s >= 86400) {
    // A time that rounds up to a whole day is midnight of the next day.
    ymd = year_month_day(date + std::chrono::days(1));
    s = 0;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), unsigned(s / 3600), unsigned(s % 3600 / 60), unsigned(s % 60));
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
      return excel_serial_datetime_text(cell.number);
    case CellKind::Error:
      return "Error";
  }
  return {};
}

bool cell_has_value(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Empty:
    case CellKind::Error:
      return false;
    case CellKind::Text:
      return !text::trim(cell.text).empty();
    default:
      return true;
  }
}

}  // namespace kv::workbook
