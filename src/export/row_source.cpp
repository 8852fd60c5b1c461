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

std::expected<bool, std::string> RecordSource::read(SourceBlock& block, std::size_t max_rows) {
  SourceRows& b = block.rows;
  b.clear();
  if (done_) return false;
  if (b.rows.size() < max_rows) b.rows.resize(max_rows);
  while (b.count < max_rows) {
    auto got = next_row(b.rows[b.count]);
    if (!got) {
      if (errors_skip_one_record()) {
        b.skipped.emplace_back(b.count, std::move(got.error()));
        continue;
      }
      b.failure = std::move(got.error());
      done_ = true;
      break;
    }
    if (!*got) {
      done_ = true;
      break;
    }
    ++b.count;
  }
  return b.count > 0 || !b.skipped.empty() || b.failure;
}

}  // namespace kv::exporter
