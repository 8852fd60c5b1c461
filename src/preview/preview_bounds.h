// What one preview may return, whatever the file holds: the columns past a window of 16,384
// (a worksheet's own width) are left out and counted, and a cell text longer than 32,767 bytes
// (a worksheet cell's own limit) is cut there, at a character boundary, and marked with "…"; the
// texts of the rows a preview keeps (its sample and its rows) take at most 128 MiB in all, and
// once that is spent every further text is cut to the mark alone. The sample that settles the
// columns' types holds at most 262,144 cells.
// The export reads the same files without these bounds: it never cuts a cell (a header longer
// than the bound names its column as shown here: filter/header_index.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sources/row_map.h"

namespace kv::preview {

inline constexpr std::size_t kPreviewColumnWindow = 16'384;
inline constexpr std::size_t kPreviewCellBytes = 32'767;
inline constexpr std::uint64_t kPreviewTextBytes = std::uint64_t{128} << 20;
inline constexpr std::string_view kPreviewCutMark = "\u2026";
// The rows a preview samples to settle its columns' types: the first 1,000, or fewer where the
// rows are wide: the sample takes no more rows once it holds 262,144 cells (a CSV record may be
// wider than its header). A workbook preview's sample is never shorter than the rows it shows
// from it.
inline constexpr std::uint64_t kPreviewSampleRows = 1000;
inline constexpr std::uint64_t kPreviewSampleCells = std::uint64_t{1} << 18;
inline std::uint64_t preview_sample_rows(std::size_t columns, std::uint64_t shown_rows) {
  const std::uint64_t fit = columns == 0 ? kPreviewSampleRows : (kPreviewSampleCells + columns - 1) / columns;
  return std::max(shown_rows, std::min(kPreviewSampleRows, fit));
}

// True when `text` is longer than a preview shows.
inline bool preview_cuts(std::string_view text) { return text.size() > kPreviewCellBytes; }

// `text` as a preview shows it: whole up to the bound, else its first bytes up to the bound,
// backed off to the start of a UTF-8 character, then the mark.
std::string preview_cell_text(std::string_view text);

// The texts one preview keeps: each as `preview_cell_text` shows it, but never more than what is
// left of `kPreviewTextBytes`, the bytes shown being spent.
class PreviewTextBudget {
 public:
  std::string show(std::string_view text);
  // A row tested with its texts cut (`preview_cell_text`) and then kept: its texts spent as
  // `show` spends them (a cut text shows as the text it was cut from would).
  void spend(sources::RowMap& row);

 private:
  std::uint64_t left_ = kPreviewTextBytes;
};

}  // namespace kv::preview
