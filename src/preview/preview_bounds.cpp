#include "preview/preview_bounds.h"

#include <algorithm>

#include "core/text.h"

namespace kv::preview {

namespace {

// The first `limit` bytes of `text` at most, backed off to the start of a UTF-8 character, and
// the mark when that is not the whole text.
std::string cut_to(std::string_view text, std::size_t limit) { return text::cut_marked(text, limit, kPreviewCutMark); }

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
