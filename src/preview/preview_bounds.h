// What one preview may return, whatever the file holds: the columns past a window of 16,384
// (a worksheet's own width) are left out and counted, and a cell text longer than 32,767 bytes
// (a worksheet cell's own limit) is cut there, at a character boundary, and marked with "…".
// The export reads the same files without these bounds: it never cuts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::preview {

inline constexpr std::size_t kPreviewColumnWindow = 16'384;
inline constexpr std::size_t kPreviewCellBytes = 32'767;
inline constexpr std::string_view kPreviewCutMark = "\u2026";

// True when `text` is longer than a preview shows.
inline bool preview_cuts(std::string_view text) { return text.size() > kPreviewCellBytes; }

// `text` as a preview shows it: whole up to the bound, else its first bytes up to the bound,
// backed off to the start of a UTF-8 character, then the mark.
std::string preview_cell_text(std::string_view text);

}  // namespace kv::preview
