/*
 * Fills the index in four passes, and `try_emplace` lets an earlier key keep its position, so the
 * order of the passes decides which column wins a clash.
 */
#include "export/header_index.h"

#include "core/text.h"
#include "protect/output_columns.h"

namespace kv::exporter {

protect::ColumnIndex source_header_names(std::span<const std::string> names) {
  protect::ColumnIndex index;
  index.reserve(names.size() * 3);
  for (std::size_t p = 0; p < names.size(); ++p) index.try_emplace(names[p], p);
  TextMap<std::size_t> seen;
  for (std::size_t p = 0; p < names.size(); ++p) {
    // Counts from 0 per name: a, b, a get occurrences 0, 0, 1.
    std::size_t& k = seen[names[p]];
    index.try_emplace(protect::occurrence_key(k, names[p]), p);
    ++k;
  }
  auto unique = protect::unique_header_names(names);
  for (std::size_t p = 0; p < unique.names.size(); ++p) index.try_emplace(unique.names[p], p);
  std::vector<std::string> lower;
  lower.reserve(names.size());
  TextMap<std::size_t> lower_count;
  for (const auto& n : names) {
    // The leading NUL keeps these keys apart from ordinary names.
    lower.push_back(std::string(1, '\0') + text::to_lower(n));
    ++lower_count[lower.back()];
  }
  for (std::size_t p = 0; p < names.size(); ++p)
    if (lower_count[lower[p]] == 1) index.try_emplace(lower[p], p);
  return index;
}

}  // namespace kv::exporter
