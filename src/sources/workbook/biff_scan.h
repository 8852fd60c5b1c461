// What FreeXL does not tell about a legacy binary workbook: sheet visibility,
// and which cells hold booleans or error codes (FreeXL gives both as numbers).
// Reads the compound document's workbook stream and walks its records. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sources/workbook/cell.h"

namespace kv::workbook {

struct BiffSheet {
  std::string name;
  std::uint8_t visibility = 0;  // 0 visible, 1 hidden, 2 very hidden
  std::uint8_t type = 0;        // 0 worksheet
  // (row, column) → boolean or error cell
  std::map<std::pair<std::uint32_t, std::uint32_t>, Cell> typed_cells;
};

std::expected<std::vector<BiffSheet>, std::string> scan_biff_workbook(const std::filesystem::path& path);

}  // namespace kv::workbook
