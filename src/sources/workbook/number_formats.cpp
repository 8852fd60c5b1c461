/*
 * Sorts number formats into plain numbers, date-times and durations, and turns stored numbers into
 * matching cells. The format ids and custom codes must be in the table before finish() resolves
 * them into one entry per style; number_cell() then only looks that entry up. A later change to
 * either needs finish() again, and while xf_styles is empty numbers become plain floats.
 */
#include "sources/workbook/number_formats.h"

#include <cctype>

#include "core/text.h"

namespace kv::workbook {

DateStyle classify_builtin_format(std::uint32_t id) {
  // Must come before the ranges below, since 45–47 also covers 46.
  if (id == 46) return DateStyle::Duration;
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
    return DateStyle::DateTime;
  return DateStyle::None;
}

DateStyle classify_format_code(std::string_view code) {
  // Only the first section (positive numbers) decides.
  bool date = false, elapsed = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char ch = code[i];
    if (ch == ';') break;
    if (ch == '"') {
      auto end = code.find('"', i + 1);
      // An unclosed quote ends the scan, but letters already seen still count.
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    if (ch == '\\' || ch == '_' || ch == '*') {
      ++i;  // the next character is literal or padding
      continue;
    }
    if (ch == '[') {
      auto end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      std::string_view inner = code.substr(i + 1, end - i - 1);
      // Only brackets made up wholly of h, m and s mean elapsed time: "[hh]" does, while "[Red]"
      // is skipped so its d is not taken for a day.
      bool all_hms = !inner.empty();
      for (char c : inner) {
        const char l = text::ascii_lower(c);
        if (l != 'h' && l != 'm' && l != 's') all_hms = false;
      }
      if (all_hms) elapsed = true;
      i = end;
      continue;
    }
    const char l = text::ascii_lower(ch);
    if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') {
      // "General" and friends hold none of these, but guard the word anyway.
      if (l == 'g' || code.substr(i).starts_with("General")) break;
      date = true;
    }
  }
  // Elapsed wins over date letters: "[h]:mm" sets both flags, the second through its m.
  if (elapsed) return DateStyle::Duration;
  return date ? DateStyle::DateTime : DateStyle::None;
}

void StyleTable::finish() {
  xf_styles.clear();
  xf_styles.reserve(xf_format_ids.size());
  for (auto id : xf_format_ids) {
    auto it = custom_codes.find(id);
    // A custom code overrides the built-in meaning of its id: id 14 with code "0.00" gives None.
    xf_styles.push_back(it != custom_codes.end() ? classify_format_code(it->second) : classify_builtin_format(id));
  }
}

Cell StyleTable::number_cell(double v, std::uint64_t xf, bool date1904) const {
  switch (style_of(xf)) {
    case DateStyle::DateTime:
      return Cell::make_datetime(v, date1904, false);
    case DateStyle::Duration:
      return Cell::make_datetime(v, date1904, true);
    case DateStyle::None:
      break;
  }
  return Cell::make_float(v);
}

}  // namespace kv::workbook
