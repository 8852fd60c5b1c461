// The CSV folder scan: every CSV file of a folder tree (depth first, in listing order, links to
// folders not followed) described by its preview, with the table it would go into and the
// delimiter used to read it. Blocking file reads; call from a worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "env/env.h"
#include "records/csv_import_records.h"

namespace kv::import {

struct ScanOptions {
  std::optional<std::string> delimiter;
  bool auto_detect = true;
  std::optional<std::uint64_t> preview_rows;  // 100 when absent
  // The streamlined import's walk: every file previewed with the configured delimiter, which
  // becomes its detected delimiter ("," when none) with confidence 1.0.
  bool unified = false;
};

// The whole scan, walked and read on `env`: "Folder does not exist", or the top folder's walk error.
std::expected<std::vector<records::CsvFileInfo>, std::string> scan_csv_folder(const std::string& folder,
                                                                              const ScanOptions& options,
                                                                              env::Env& env);
// One folder level; appends what it finds.
std::expected<void, std::string> scan_folder_for_csv(const std::string& folder, std::vector<records::CsvFileInfo>& out,
                                                     const ScanOptions& options, env::Env& env);

// The delimiter detected from a file's first ten lines, decoded as the preview decodes them; none
// when the file cannot be read.
std::optional<char> detect_file_delimiter(const std::string& path, env::Env& env);

// Whether a file's preview found no column: no record at all (a first line of blanks is no header
// row, sources/csv/csv_shape.h, so every record names its columns).
bool names_no_column(const std::vector<records::CsvColumn>& columns);

// Why a file without columns (`names_no_column`) cannot become a table: "the file is empty" (no
// bytes at all), or that it has no header row (only blank lines, or lines of white space).
std::string no_columns_problem(const std::string& path, env::Env& env);

}  // namespace kv::import
