// Decides from a cell's number format whether its number is a date-time, and
// whether it is an elapsed duration ([h]:mm:ss). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sources/workbook/cell.h"

namespace kv::workbook {

enum class DateStyle : std::uint8_t { None, DateTime, Duration };

// Judges a format code ("yyyy-mm-dd", "[h]:mm", "0.00%", "General").
DateStyle classify_format_code(std::string_view code);
// Judges a built-in format id (14–22, 27–36, 45–47, 50–58 are dates or times).
DateStyle classify_builtin_format(std::uint32_t id);

// The per-style date judgement of a workbook: custom codes by id, then one
// entry per cell style (xf) naming its format id.
struct StyleTable {
  std::map<std::uint32_t, std::string> custom_codes;
  std::vector<std::uint32_t> xf_format_ids;
  std::vector<DateStyle> xf_styles;  // filled by finish()

  void finish();
  DateStyle style_of(std::uint64_t xf) const { return xf < xf_styles.size() ? xf_styles[xf] : DateStyle::None; }
  // The cell of a stored number under cell style `xf`: a date-time serial (of the 1904 system in a
  // 1904 workbook) or a plain float.
  Cell number_cell(double v, std::uint64_t xf, bool date1904) const;
};

}  // namespace kv::workbook
