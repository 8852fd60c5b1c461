// Text forms of worksheet cells: header and export text of a cell, and the
// date-time text of a spreadsheet serial number. Pure functions; any thread.
#pragma once

#include <cstdint>

#include <string>
#include <string_view>

#include "sources/workbook/cell.h"

namespace kv::workbook {

// "%Y-%m-%d %H:%M:%S" of a 1900-system serial (25,569 → 1970-01-01 00:00:00).
// A time of day that rounds to a whole day is the next day's midnight. A day
// outside the representable calendar gives the serial's number text instead.
std::string excel_serial_datetime_text(double serial);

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

// True for a cell that holds a value: not empty, not an error and not a text
// that is blank after trimming.
bool cell_has_value(const Cell& cell);

}  // namespace kv::workbook
