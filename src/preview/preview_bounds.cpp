#include "preview/preview_bounds.h"

namespace kv::preview {

std::string preview_cell_text(std::string_view text) {
  if (!preview_cuts(text)) return std::string(text);
  std::size_t n = kPreviewCellBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::string out;
  out.reserve(n + kPreviewCutMark.size());
  out.append(text.substr(0, n));
  out.append(kPreviewCutMark);
  return out;
}

}  // namespace kv::preview
