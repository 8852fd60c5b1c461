// The database source commands: connection test, table list and row estimate, preview, and the
// exact row count that can be cancelled. Each opens its own session through the `Connector` it is
// handed (the program's services' own; a test's), closes it before it answers, and reports
// telemetry.
// Blocking: run on a worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/cancel_registry.h"
#include "database/connect.h"
#include "records/database_config.h"
#include "records/database_results.h"
#include "records/filter_config.h"

namespace kv::database {

records::ConnectionTestResult test_database_connection(const records::DatabaseConfig& config, Connector& connector);

// Previews and table lists are bounded by `limit` ("… stopped after {} seconds …") and, when given
// an id, registered under it in `previews` (the previews' registry) to be cancelled there
// ("Preview cancelled", "Table list cancelled", nothing logged). Their work shares ownership of
// the connector, as it may outlive the call: a statement given up is stopped on the server.
inline constexpr std::chrono::milliseconds kDatabaseReadLimit = std::chrono::seconds(30);

records::TableListResult load_database_tables(CancelRegistry& previews, const records::DatabaseConfig& config,
                                              const std::optional<std::string>& list_id,
                                              std::shared_ptr<Connector> connector,
                                              std::chrono::milliseconds limit = kDatabaseReadLimit);
// The catalogue's estimate of one table's rows; none where the database keeps none.
std::expected<std::optional<std::int64_t>, std::string> estimate_database_rows(const records::DatabaseConfig& config,
                                                                               const std::string& table_name,
                                                                               Connector& connector);

struct PreviewRequest {
  records::DatabaseConfig config;
  std::optional<std::string> table_name;
  std::optional<std::string> query;
  std::optional<std::uint32_t> preview_rows;  // 100 when absent
  std::optional<records::RowFilter> filter;
  std::optional<std::string> preview_id;
};
records::DatabasePreviewResult preview_database_data(CancelRegistry& previews, const PreviewRequest& request,
                                                     std::shared_ptr<Connector> connector,
                                                     std::chrono::milliseconds limit = kDatabaseReadLimit);

struct CountRequest {
  std::string count_id;
  records::DatabaseConfig config;
  std::optional<std::string> table_name;
  std::optional<std::string> query;
  std::optional<records::RowFilter> filter;
};
// Registers the count under its id in `counts` (the row counts' registry), races it against the
// cancellation there and the time limit, and answers the count, `cancelled`, or a failure text. A
// count given up while its statement runs is stopped on the server.
// The count's thread shares ownership of the connector, as it may outlive the call.
std::expected<records::RowCountResult, std::string> count_database_rows(
    CancelRegistry& counts, const CountRequest& request, std::shared_ptr<Connector> connector,
    std::chrono::milliseconds limit = kDatabaseReadLimit);

}  // namespace kv::database
