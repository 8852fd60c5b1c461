/*
 * Flattens a block's owned row texts into one run of views, leaving views already given untouched.
 */
#include "export/row_source.h"

namespace kv::exporter {

void SourceRows::view_rows() {
  if (!starts.empty()) return;
  starts.reserve(count + 1);
  starts.push_back(0);
  for (std::size_t i = 0; i < count; ++i) {
    for (const auto& f : rows[i]) fields.emplace_back(f);
    starts.push_back(fields.size());
  }
}

}  // namespace kv::exporter
