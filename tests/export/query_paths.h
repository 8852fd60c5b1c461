// What each path that reads a database source (the preview, the count and the CSV export) makes of
// a table or a custom query, and a query's rows as the engine's own client gives them (psql,
// mariadb, sqlite3): the custom-query suites' shared helpers. Test threads only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_registry.h"
#include "database/connector.h"
#include "database/session.h"
#include "records/database_config.h"
#include "records/database_results.h"

namespace kv::test {

// The registries the commands take from the process's services.
CancelRegistry& count_registry();
CancelRegistry& preview_registry();

// Opens real sessions and notes every statement sent through them.
class RecordingConnector final : public database::Connector {
 public:
  std::expected<std::unique_ptr<database::Session>, database::ConnectError> open(
      const records::DatabaseConfig& config, const database::ConnectOptions& options) override;
  std::vector<std::string> sent() {
    std::lock_guard lk(mu_);
    return sent_;
  }
  void note(std::string_view sql) {
    std::lock_guard lk(mu_);
    sent_.emplace_back(sql);
  }

 private:
  std::shared_ptr<database::Connector> real_;
  std::mutex mu_;
  std::vector<std::string> sent_;
};

// What every path made of a source: the preview's rows or failure, the count or its failure, the
// export's message and output.
struct Paths {
  std::string preview, count, exported, output;
};

// The paths of a table read by name, or of a query, the export writing `columns` to `out`.
Paths run_source_paths(const records::DatabaseConfig& db, const std::optional<std::string>& table,
                       const std::optional<std::string>& query, const std::vector<std::string>& columns,
                       const std::shared_ptr<database::Connector>& connector, const std::filesystem::path& out);

// The paths of a query exporting its column `id`.
Paths run_paths(const records::DatabaseConfig& db, const std::string& query,
                const std::shared_ptr<database::Connector>& connector, const std::filesystem::path& out);

// The first cell of a one-row query on an open session.
std::string rows_of(database::Session& s, const std::string& sql);

// The paths' answers to a query the server's reading refuses: the same refusal on each (the
// preview's and the count's text, the export's after its prefix), and a statement of the query
// sent to PostgreSQL only to be planned or described, never run.
std::string refused_everywhere(const Paths& p, const std::vector<std::string>& sent, const std::string& query,
                               bool postgres);

std::string joined(const std::vector<std::string>& parts, const std::string& by);
// A preview's rows as lines of their cells in column order, joined by `by` (NULL as nothing).
std::vector<std::string> preview_lines(const records::QueryResult& r, const std::string& by);
// The lines of a client's output or of a file, without the line end after the last.
std::vector<std::string> lines_of(const std::string& text);

// A query's rows as the engine's own client prints them, each row's cells (NULL as nothing):
// psql (unaligned), mariadb (batch, raw) or sqlite3 for the record's engine (a whole real number
// without sqlite3's ".0", as the program writes it: 3.0 as 3).
std::vector<std::vector<std::string>> client_rows(const records::DatabaseConfig& db, const std::string& query);

// A source's rows on every path (the preview's cells, a number in its shortest digits; the count;
// the CSV export's lines, with the export's quoting) are `rows`; a custom query when `query`, else the table `source`
// read by name.
void expect_rows_on_every_path(const records::DatabaseConfig& db, const std::filesystem::path& out,
                               const std::string& source, bool query,
                               const std::vector<std::vector<std::string>>& rows);

// A query's rows on every path are those the engine's own client gives (not empty).
void expect_clients_rows(const records::DatabaseConfig& db, const std::filesystem::path& out, const std::string& query);

// A query's preview gives the lines `rows` (the database's own client's, cells split by '|'); its
// columns, or nothing where it failed.
std::optional<std::vector<records::ColumnInfo>> expect_previews_rows(const records::DatabaseConfig& db,
                                                                     const std::string& query,
                                                                     const std::vector<std::string>& rows);

// A query's rows on every path (the preview's lines, the count, the CSV export's lines) are those
// a client gives (`client`: the query's rows as lines, cells split by the separator given), for a
// server the suite started itself.
void expect_clients_rows(const records::DatabaseConfig& db, const std::filesystem::path& out, const std::string& query,
                         const std::function<std::vector<std::string>(const std::string&)>& client);

}  // namespace kv::test
