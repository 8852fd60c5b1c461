// Text forms of worksheet cells: header and export text of a cell, and the
// date-time text of a spreadsheet serial number. Pure functions; any thread.
#pragma once

#include <cstdint>

#include <string>
#include <string_view>

#include "sources/workbook/cell.h"

namespace kv::workbook {

// The years a date-time cell is written as a date: -32,767 to 32,767, the calendar of
// std::chrono (year 0 is 1 BC). A day outside them is written as the number the cell stores.
inline constexpr int kFirstCellYear = -32767, kLastCellYear = 32767;

// How a date-time cell's text is set out: the preview's "2024-01-15 10:30:45", the export's
// "2024-01-15T10:30:45Z". A year is written in at least four digits, after a "-" before year 0.
enum class DateForm { Preview, Export };

// The text of a DateTime cell, the one rule for the preview and every export: the date its whole
// day number stands for and the time of day of its fraction in whole seconds (a negative fraction
// is midnight, one that rounds to a whole day the next day's midnight). Days count in the proleptic
// Gregorian calendar as the workbook's writer counts them: in the 1904 system from 1904-01-01 (day
// 0); in the 1900 system day 1 is 1900-01-01 and day 59 1900-02-28, day 61 is 1900-03-01 and the
// days before 1 count back from 1899-12-30 (day 0), as the days from 61 do. The 1900 system's day
// 60 (29 February 1900, which its writers count and no calendar has), a day outside
// kFirstCellYear to kLastCellYear (checked on the whole day count) and a serial that is not
// finite are written as the number the cell stores.
std::string excel_serial_datetime_text(const Cell& cell, DateForm form);
// Whether excel_serial_datetime_text writes this cell as a date (a DateTime cell whose day it
// writes), not as its number.
bool written_as_date(const Cell& cell);

// The text of a binary error code as xls and xlsb store it ("#DIV/0!", "#N/A", ...); "#ERR" when unknown.
std::string cell_error_text(std::uint32_t code);

// Shortest decimal text that reads back as `d`, never in exponent form, and
// without a fraction when whole (3.0 → "3", 1e21 → "1" and 21 zeros).
std::string plain_number_text(double d);

// Integer digits, plain float text, stored text, "true"/"false", the serial's
// date-time text, "Error", or "" for an empty cell.
std::string worksheet_cell_text(const Cell& cell);

// The number a stored text begins with, read as C's strtod reads it in the "C" locale (leading
// blanks, a sign, decimal or hexadecimal digits, an exponent, "inf", "nan"), whatever the
// process's locale; false when it begins with none.
bool read_number(std::string_view text, double& out);

// True for a cell that holds a value: not empty and not a text that is blank after trimming (an
// error cell holds its error, which the sheet shows; a cell of `kind` whose text, where it has
// one, is `text`).
bool cell_has_value(CellKind kind, std::string_view text);
inline bool cell_has_value(const Cell& cell) { return cell_has_value(cell.kind, cell.text); }

}  // namespace kv::workbook
