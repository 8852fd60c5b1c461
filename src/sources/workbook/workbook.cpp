// Format detection and the pieces shared by every reader.
#include "sources/workbook/workbook.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "files/sys_error.h"

namespace kv::workbook {

bool Cell::operator==(const Cell& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case CellKind::Empty: return true;
    case CellKind::Int:
    case CellKind::Bool: return integer == o.integer;
    case CellKind::Float: return number == o.number;
    case CellKind::DateTime: return number == o.number && duration == o.duration;
    default: return text == o.text;
  }
}

void RangeBuilder::add(std::uint32_t row, std::uint32_t col, Cell cell) {
  if (cell.is_empty() || overflow_) return;
  if (entries_.size() >= kMaxCells) {
    overflow_ = true;
    std::vector<Entry>().swap(entries_);
    return;
  }
  if (!entries_.empty()) {
    const auto& last = entries_.back();
    if (row < last.row || (row == last.row && col <= last.col)) sorted_ = false;
  }
  entries_.push_back({row, col, std::move(cell)});
}

std::expected<Range, std::string> RangeBuilder::finish() {
  Range range;
  if (overflow_) return std::unexpected("the sheet holds more than " + std::to_string(kMaxCells) + " cells");
  if (entries_.empty()) return range;
  if (!sorted_) {
    // Keep the last value written for a position, as a later record replaces an earlier one.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  }
  std::uint32_t min_row = entries_.front().row, max_row = entries_.back().row;
  std::uint32_t min_col = UINT32_MAX, max_col = 0;
  for (const auto& e : entries_) {
    min_col = std::min(min_col, e.col);
    max_col = std::max(max_col, e.col);
  }
  range.first_row = min_row;
  range.first_col = min_col;
  range.height = std::uint64_t{max_row} - min_row + 1;
  range.width = std::uint64_t{max_col} - min_col + 1;
  if (range.height * range.width > kMaxCells) {
    return std::unexpected("the used range of " + std::to_string(range.height) + " rows and " +
                           std::to_string(range.width) + " columns is too large to read");
  }
  range.cells.resize(range.height * range.width);
  for (auto& e : entries_) {
    range.cells[(std::uint64_t{e.row} - min_row) * range.width + (e.col - min_col)] = std::move(e.cell);
  }
  std::vector<Entry>().swap(entries_);
  return range;
}

std::vector<std::string> Workbook::sheet_names() const {
  std::vector<std::string> names;
  for (const auto& s : sheets()) names.push_back(s.name);
  return names;
}

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_as(const std::filesystem::path& path,
                                                                       Format format) {
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return std::unexpected("I/O error: " + files::os_error_text(errno ? errno : ENOENT));
  }
  switch (format) {
    case Format::Xls: return open_xls(path);
    case Format::Xlsx: return open_xlsx(path);
    case Format::Xlsb: return open_xlsb(path);
    case Format::Ods: return open_ods(path);
  }
  return std::unexpected("Cannot detect file format");
}

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext == "xls" || ext == "xla") return open_workbook_as(path, Format::Xls);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return open_workbook_as(path, Format::Xlsx);
  if (ext == "xlsb") return open_workbook_as(path, Format::Xlsb);
  if (ext == "ods") return open_workbook_as(path, Format::Ods);
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return std::unexpected("I/O error: " + files::os_error_text(errno ? errno : ENOENT));
  }
  for (Format f : {Format::Xls, Format::Xlsx, Format::Xlsb, Format::Ods}) {
    if (auto wb = open_workbook_as(path, f)) return wb;
  }
  return std::unexpected("Cannot detect file format");
}

}  // namespace kv::workbook
