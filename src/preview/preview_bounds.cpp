#include "preview/preview_bounds.h"

#include <algorithm>

namespace kv::preview {

namespace {

// The first `limit` bytes of `text` at most, backed off to the start of a UTF-8 character, and
// the mark when that is not the whole text.
std::string cut_to(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::string out;
  out.reserve(n + kPreviewCutMark.size());
  out.append(text.substr(0, n));
  out.append(kPreviewCutMark);
  return out;
}

}  // namespace

std::string preview_cell_text(std::string_view text) { return cut_to(text, kPreviewCellBytes); }

std::string PreviewTextBudget::show(std::string_view text) {
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(kPreviewCellBytes, left_));
  std::string out = cut_to(text, limit);
  left_ -= text.size() <= limit ? text.size() : out.size() - kPreviewCutMark.size();
  return out;
}

void PreviewTextBudget::spend(sources::RowMap& row) {
  for (auto& [name, value] : row)
    if (value.is_string()) value = json::Value(show(value.as_string()));
}

}  // namespace kv::preview
