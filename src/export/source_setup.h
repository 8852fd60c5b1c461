// The steps of one kind of source around the engine (internal to the export): what is checked
// and announced before the keys are set up, and the opening of the row source after them. One
// implementation per kind of source, each with a header of its own (csv_source.h, sheet_source.h,
// database_source.h); source_kinds.h chooses among them. Used by the export's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "export/export_kind.h"
#include "export/export_request.h"
#include "export/export_types.h"
#include "export/row_source.h"
#include "services/view.h"

namespace kv::exporter {

struct OpenedSource {
  std::unique_ptr<RowSource> rows;
  std::uint64_t total = 0;                // the rows the progress events count towards; 0: unknown
  std::unique_ptr<LateTotal> late_total;  // set instead of `total` while the rows are counted beside them
};

class SourceSetup {
 public:
  virtual ~SourceSetup() = default;
  // The source's checks, first events and telemetry; a failure is the export's.
  virtual std::expected<void, ExportError> prepare() = 0;
  // The kind of export, once prepared.
  virtual const ExportKind& kind() const = 0;
  // The row source, once the keys are set up; a failure is the export's.
  virtual std::expected<OpenedSource, ExportError> open() = 0;
};

// What every setup holds: its source, the request, the services, the tuning, the progress sink
// and the kind.
template <class Source>
class SourceSetupOf : public SourceSetup {
 public:
  SourceSetupOf(const Source& source, const ExportRequest& request, const services::View& services,
                const ExportTuning& tuning, const ProgressSink& progress)
      : source_(source), request_(request), services_(services), tuning_(tuning), progress_(progress) {}
  const ExportKind& kind() const override { return kind_; }

 protected:
  const Source& source_;
  const ExportRequest& request_;
  const services::View& services_;
  const ExportTuning& tuning_;
  const ProgressSink& progress_;
  ExportKind kind_;
};

}  // namespace kv::exporter
