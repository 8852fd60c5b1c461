// The bodies of the file export commands: a CSV file to a CSV or NDJSON file, and a worksheet
// range to a CSV or NDJSON file. Each checks its input, sets up keys and the source, writes the
// output through the row loop and answers with an export result; every failure is a result with
// `success` false. Blocking (key requests, file work); run on the export's task thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/row_loop.h"
#include "files/env/env.h"
#include "protect/key_setup.h"
#include "records/export_config.h"
#include "records/task_results.h"
#include "sources/text_decoding.h"

namespace kv::exporter {

// The key-service operations an export needs; the command wires in the real ones, tests may
// substitute their own.
struct KeyServices {
  std::function<std::expected<protect::ExportEncryption, std::string>(const protect::ExportKeyRequest&)>
      setup_encryption;
  std::function<std::expected<protect::Pseudonymiser, std::string>(const protect::PseudonymiserRequest&)>
      prepare_pseudonymiser;
};
KeyServices key_services(protect::ConfigLoader load_config);

// A CSV file positioned at its first data record, with its header names, over a reader already
// opened on `path` (whose file name the reader's errors give).
std::expected<std::unique_ptr<RowSource>, std::string> open_csv_export_source(
    std::unique_ptr<sources::ByteReader> reader, const std::string& path, char delimiter, bool has_headers);

// How an export spreads its work: `threads` 1 converts rows on one thread; 0 on every core (a
// block of `block_rows` source rows per task, written in order). The bytes written are the same.
struct FileExportTuning {
  unsigned threads = 0;
  std::size_t block_rows = kExportBlockRows;
};

// The output is written through a staged output on `env`: it replaces the target (or extends it,
// appending) only when the export finishes cleanly.
records::ExportResult export_csv_file(const records::StreamingExportConfig& config, const KeyServices& keys,
                                      const ProgressSink& progress, files::Env& env = files::Env::posix(),
                                      const FileExportTuning& tuning = {});
records::ExportResult export_ndjson_file(const records::NdjsonExportConfig& config, const KeyServices& keys,
                                         const ProgressSink& progress, files::Env& env = files::Env::posix(),
                                         const FileExportTuning& tuning = {});
records::ExportResult export_excel_sheet(const records::ExcelStreamingExportConfig& config, const KeyServices& keys,
                                         const ProgressSink& progress, files::Env& env = files::Env::posix(),
                                         const FileExportTuning& tuning = {});

}  // namespace kv::exporter
