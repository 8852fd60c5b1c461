// The export of a worksheet: its checks and events before the keys are set up, and its rows read
// off the sheet in chunks whose texts are parsed on the pool. Used by the export's thread.
#pragma once

#include <cstddef>
#include <memory>

#include "export/source_setup.h"

namespace kv::workbook {
class Workbook;
class SheetRows;
struct ColumnWindow;
}  // namespace kv::workbook

namespace kv::exporter {

std::unique_ptr<SourceSetup> sheet_setup(const SheetSource& source, const ExportRequest& request,
                                         const services::View& services, const ExportTuning& tuning,
                                         const ProgressSink& progress);
// The texts the blocks of a sheet in flight hold at a time, all together. A chunk is cut by the
// bytes of the part, but a text may cost far more than its bytes there (a shared string named by
// many cells, a run of space elements): a block takes its rows while their texts (as the export
// writes them, each cell's counted) fit beside those of the other blocks in flight, and its later
// rows follow in further parts of the block; the block whose turn in the order has come always
// takes at least one row. A row is never split, so what is in flight is at most this plus one row.
inline constexpr std::size_t kSheetBlockTextBytes = std::size_t{8} << 20;
// One worksheet row may hold this many bytes of text in the exported columns (as a CSV record may
// hold as many bytes of the file): the block whose turn has come holds such a row whole, with its
// line, so a row past it ends the export with its reason rather than costing without bound.
inline constexpr std::size_t kSheetRowTextBytes = std::size_t{64} << 20;
// A worksheet's rows as the export reads them, the window set on `rows` already: the read takes
// each chunk off the sheet, the decode parses it into the window's texts as above, with
// `text_budget` as the budget (tests use it alone).
std::unique_ptr<RowSource> sheet_row_source(std::unique_ptr<workbook::Workbook> book,
                                            std::unique_ptr<workbook::SheetRows> rows, workbook::ColumnWindow window,
                                            std::size_t text_budget = kSheetBlockTextBytes);

}  // namespace kv::exporter
