/*
 * Picks the export's setup by which alternative the request's source variant holds, and hands the
 * other arguments on unchanged.
 */
#include "export/source_kinds.h"

#include <variant>

#include "export/csv_source.h"
#include "export/database_source.h"
#include "export/sheet_source.h"

namespace kv::exporter {

std::unique_ptr<SourceSetup> source_setup(const ExportRequest& req, const services::View& services,
                                          const ExportTuning& tuning, const ProgressSink& progress) {
  if (const auto* csv = std::get_if<CsvFileSource>(&req.source))
    return csv_file_setup(*csv, req, services, tuning, progress);
  if (const auto* sheet = std::get_if<SheetSource>(&req.source))
    return sheet_setup(*sheet, req, services, tuning, progress);
  // std::get throws std::bad_variant_access on any other alternative, so a new kind of source
  // needs its own branch above.
  return database_setup(std::get<DatabaseSource>(req.source), req, services, tuning, progress);
}

}  // namespace kv::exporter
