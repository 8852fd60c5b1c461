/*
 * Turns the wire record into an export request and returns what `run_export` makes of it, adding
 * no steps of its own.
 */
#include "export/database_export.h"

namespace kv::exporter {

records::ExportResult export_database(const records::DatabaseStreamingExportConfig& config, const KeyServices& keys,
                                      const ProgressSink& progress, const services::View& services,
                                      const ExportTuning& tuning) {
  return run_export(export_request(config), keys, progress, services, tuning);
}

}  // namespace kv::exporter
