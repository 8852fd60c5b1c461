/*
 * Packs strings end to end in one buffer, recording where each ends, and refuses any that would
 * break the bound.
 */
#include "sources/workbook/string_pool.h"

#include <algorithm>

namespace kv::workbook {

StringPool::StringPool(std::uint64_t limit_bytes) : limit_(std::min(limit_bytes, kMaxBytes)) {}

void StringPool::expect(std::uint64_t bytes) { blob_.reserve(static_cast<std::size_t>(std::min(bytes, limit_))); }

bool StringPool::add(std::string_view s) {
  // Each string costs its bytes plus four for its offset, even when empty: "abc" in an empty pool
  // counts 3 + 4 = 7.
  const std::uint64_t after = blob_.size() + s.size() + 4 * (ends_.size() + 1);
  if (after > limit_) return false;
  // Capacity doubles but is capped at the bound, so a nearly full pool does not reserve twice what
  // it may hold.
  if (blob_.size() + s.size() > blob_.capacity())  // grow at most to the bound
    blob_.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(limit_, std::max<std::uint64_t>(blob_.capacity() * 2, blob_.size() + s.size()))));
  blob_.append(s);
  ends_.push_back(static_cast<std::uint32_t>(blob_.size()));
  return true;
}

std::string StringPool::too_large() const {
  return "the shared strings take more than " + std::to_string(limit_ >> 20) +
         " MiB, more than one workbook may hold in memory; open the workbook in a spreadsheet program, save the "
         "sheet as CSV and add the CSV file instead";
}

}  // namespace kv::workbook
