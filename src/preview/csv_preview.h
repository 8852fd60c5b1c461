// The preview of a CSV file: its first rows as JSON objects, one inferred description per column,
// the number of data rows (counted, or estimated for large files), its size and encoding, with an
// optional row filter. Files up to 50,000,000 bytes are decoded whole; larger ones are streamed
// and read for at most 1,001 records. Blocking file reads; call from a worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "env/env.h"
#include "records/file_results.h"
#include "records/filter_config.h"

namespace kv::preview {

struct CsvPreviewRequest {
  std::string file_path;
  std::optional<std::string> delimiter;
  std::optional<bool> has_headers;
  std::optional<std::uint64_t> preview_rows;
  std::optional<std::string> date_locale;
  std::optional<records::RowFilter> filter;
  std::optional<bool> count_rows;
};

inline constexpr std::uint64_t kInMemoryPreviewLimit = 50'000'000;

// The file is read on `env`.
std::expected<records::CsvPreviewResult, std::string> preview_csv_data(const CsvPreviewRequest& request, env::Env& env);

}  // namespace kv::preview
