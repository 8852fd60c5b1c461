// The steps of one kind of source around the engine (internal to the export): what is checked
// and announced before the keys are set up, and the opening of the row source after them. One
// implementation per source: csv_source.cpp, sheet_source.cpp, database_source.cpp. Used by the
// export's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "export/export_kind.h"
#include "export/export_request.h"
#include "export/export_types.h"
#include "export/row_source.h"

namespace kv::workbook {
class Workbook;
class SheetRows;
struct ColumnWindow;
}  // namespace kv::workbook

namespace kv::exporter {

struct OpenedSource {
  std::unique_ptr<RowSource> rows;
  std::uint64_t total = 0;  // the rows the progress events count towards; 0: unknown
  std::unique_ptr<LateTotal> late_total;  // set instead of `total` while the rows are counted beside them
};

class SourceSetup {
 public:
  virtual ~SourceSetup() = default;
  // The source's checks, first events and telemetry; a failure is the export's.
  virtual std::expected<void, ExportFailure> prepare() = 0;
  // The kind of export, once prepared.
  virtual const ExportKind& kind() const = 0;
  // The row source, once the keys are set up; a failure is the export's.
  virtual std::expected<OpenedSource, ExportFailure> open() = 0;
};

// What every setup holds: its source, the request, the tuning, the progress sink and the kind.
template <class Source>
class SourceSetupOf : public SourceSetup {
 public:
  SourceSetupOf(const Source& source, const ExportRequest& request, const ExportTuning& tuning, const ProgressSink& progress)
      : source_(source), request_(request), tuning_(tuning), progress_(progress) {}
  const ExportKind& kind() const override { return kind_; }

 protected:
  const Source& source_;
  const ExportRequest& request_;
  const ExportTuning& tuning_;
  const ProgressSink& progress_;
  ExportKind kind_;
};

std::unique_ptr<SourceSetup> csv_file_setup(const CsvFileSource& source, const ExportRequest& request, const ExportTuning& tuning,
                                            const ProgressSink& progress);
std::unique_ptr<SourceSetup> sheet_setup(const SheetSource& source, const ExportRequest& request, const ExportTuning& tuning,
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
std::unique_ptr<RowSource> sheet_row_source(std::unique_ptr<workbook::Workbook> book, std::unique_ptr<workbook::SheetRows> rows,
                                            workbook::ColumnWindow window, std::size_t text_budget = kSheetBlockTextBytes);
std::unique_ptr<SourceSetup> database_setup(const DatabaseSource& source, const ExportRequest& request, const ExportTuning& tuning,
                                            const ProgressSink& progress);

}  // namespace kv::exporter
