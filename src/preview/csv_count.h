// The exact number of records of a CSV file, or of those that pass a row filter, streamed in
// bounded memory and stoppable through the row-count registry. `count_csv_rows_worker` blocks;
// run it on a worker thread. The token is tested every 65,536 records.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "core/cancel_registry.h"
#include "env/env.h"
#include "records/database_results.h"
#include "records/filter_config.h"

namespace kv::preview {

struct CountCancelled {};
using CountOutcome = std::variant<std::uint64_t, CountCancelled>;

inline constexpr std::uint64_t kCancelCheckEvery = 65'536;

std::expected<CountOutcome, std::string> count_csv_rows_worker(const std::string& file_path, char delimiter,
                                                               bool has_headers,
                                                               const std::optional<std::string>& date_locale,
                                                               const std::optional<records::RowFilter>& filter,
                                                               const CancelToken& token, env::Env& env);

struct CsvCountRequest {
  std::string count_id;
  std::string file_path;
  std::optional<std::string> delimiter;
  std::optional<bool> has_headers;
  std::optional<std::string> date_locale;
  std::optional<records::RowFilter> filter;
};

// Registers the count under its id in `counts` (the row counts' registry), runs the worker,
// unregisters, and answers the count or `cancelled`; a failure is one message. The file is read on
// `env`.
std::expected<records::RowCountResult, std::string> count_csv_rows(CancelRegistry& counts,
                                                                   const CsvCountRequest& request, env::Env& env);

}  // namespace kv::preview
