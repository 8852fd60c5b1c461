// The body of the four workbook targets: open the input as one format, list its sheets, read
// each sheet's used range and work out its column window and the cells a preview would show.
#pragma once

#include "fuzz/fuzz_target.h"
#include "sources/workbook/cell_text.h"
#include "sources/workbook/column_window.h"
#include "sources/workbook/excel_preview.h"
#include "sources/workbook/workbook.h"
#include "sources/workbook/zip_archive.h"

namespace kv::fuzz {

inline int read_workbook(std::string_view input, std::string_view extension, workbook::Format format) {
  workbook::ZipArchive::cap_parts_for_fuzzing(std::uint64_t{1} << 20);
  const auto path = scratch_file(input, extension);
  auto wb = workbook::open_workbook_as(path, format);
  if (!wb) return 0;
  const auto names = (*wb)->sheet_names();
  for (std::size_t i = 0; i < names.size() && i < 4; ++i) {
    auto range = (*wb)->read_range(names[i]);
    if (!range) continue;
    auto window = workbook::excel_column_window(*range, true, 1, std::nullopt, std::nullopt, false);
    for (std::uint64_t r = window.data_start; r < range->height && r < window.data_start + 20; ++r) {
      for (auto c : window.columns) {
        if (const auto* cell = range->at(r, c)) {
          (void)workbook::worksheet_cell_text(*cell);
          (void)workbook::worksheet_cell_value(*cell);
        }
      }
    }
  }
  return 0;
}

}  // namespace kv::fuzz
