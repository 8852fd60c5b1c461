// The export of a CSV file: its checks and events before the keys are set up, and its rows read
// in blocks by the one CSV reader (csv_rows.h). Used by the export's thread.
#pragma once

#include <memory>

#include "export/source_setup.h"

namespace kv::exporter {

std::unique_ptr<SourceSetup> csv_file_setup(const CsvFileSource& source, const ExportRequest& request,
                                            const services::View& services, const ExportTuning& tuning,
                                            const ProgressSink& progress);

}  // namespace kv::exporter
