#include "export/database_export.h"

namespace kv::exporter {

records::ExportResult export_database(const records::DatabaseStreamingExportConfig& config, const KeyServices& keys,
                                      const ProgressSink& progress, std::shared_ptr<database::Connector> connector,
                                      ExportTuning tuning) {
  tuning.connector = std::move(connector);
  return run_export(export_request(config), keys, progress, tuning);
}

}  // namespace kv::exporter
