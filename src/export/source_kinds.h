// The one place the export chooses its kind of source: a CSV file (csv_source.h), a worksheet
// (sheet_source.h) or a database (database_source.h), by the request's source. Used by the
// export's thread.
#pragma once

#include <memory>

#include "export/source_setup.h"

namespace kv::exporter {

std::unique_ptr<SourceSetup> source_setup(const ExportRequest& request, const services::View& services,
                                          const ExportTuning& tuning, const ProgressSink& progress);

}  // namespace kv::exporter
