// What the commands that read a custom query (preview, count, CSV export) make of one query on a
// real server, for the tests of the custom-query checks: each path's answer, the statements sent,
// and the rows the database's own client gives. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "core/text.h"
#include "database/connect.h"
#include "database/row_cells.h"
#include "database/source_commands.h"
#include "export/database_export.h"
#include "export/export_test_support.h"
#include "support/server_connector.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

namespace kv::test {

// The registries the commands take from the process's services.
inline CancelRegistry query_count_registry, query_preview_registry;

// Opens real sessions and notes every statement sent through them.
class RecordingConnector final : public database::Connector {
 public:
  std::expected<std::unique_ptr<database::Session>, database::ConnectError> open(
      const records::DatabaseConfig& config, const database::ConnectOptions& options) override {
    auto s = real_->open(config, options);
    if (!s) return s;
    return std::make_unique<Recording>(std::move(*s), *this);
  }
  std::vector<std::string> sent() {
    std::lock_guard lk(mu_);
    return sent_;
  }

 private:
  void note(std::string_view sql) {
    std::lock_guard lk(mu_);
    sent_.emplace_back(sql);
  }
  struct Recording final : database::Session {
    Recording(std::unique_ptr<database::Session> s, RecordingConnector& to) : inner(std::move(s)), log(to) {}
    database::Engine engine() const override { return inner->engine(); }
    database::SqlDialect dialect() const override { return inner->dialect(); }
    std::expected<std::unique_ptr<database::Rows>, database::QueryError> query(
        std::string_view sql, std::span<const database::Param> params) override {
      log.note(sql);
      return inner->query(sql, params);
    }
    std::expected<void, std::string> execute(std::string_view sql) override {
      log.note(sql);
      return inner->execute(sql);
    }
    std::expected<std::vector<database::Column>, database::QueryError> describe(std::string_view sql) override {
      log.note("(described) " + std::string(sql));
      return inner->describe(sql);
    }
    std::expected<std::unique_ptr<database::Rows>, database::QueryError> copy_out(
        std::string_view select, const std::vector<database::Column>& columns) override {
      log.note("(copied) " + std::string(select));
      return inner->copy_out(select, columns);
    }
    std::expected<database::ServerReading, database::QueryError> analyse(std::string_view sql) override {
      log.note("(analysed) " + std::string(sql));
      return inner->analyse(sql);
    }
    std::expected<void, std::string> begin_read_only() override {
      log.note("(read-only transaction)");
      return inner->begin_read_only();
    }
    void end_read_only() override { inner->end_read_only(); }
    std::string error_code() const override { return inner->error_code(); }
    std::shared_ptr<database::Canceller> canceller() override { return inner->canceller(); }
    std::unique_ptr<database::Session> inner;
    RecordingConnector& log;
  };
  std::shared_ptr<database::Connector> real_ = test::server_connector();
  std::mutex mu_;
  std::vector<std::string> sent_;
};

// What every path made of a query: the preview's rows or failure, the count or its failure, the
// export's message and output.
struct Paths {
  std::string preview, count, exported, output;
};

// The same of a table read by name, or of a query, exporting `columns`.
inline Paths run_source_paths(const records::DatabaseConfig& db, const std::optional<std::string>& table,
                              const std::optional<std::string>& query, const std::vector<std::string>& columns,
                              const std::shared_ptr<database::Connector>& connector, const std::filesystem::path& out) {
  Paths p;
  auto preview = database::preview_database_data(query_preview_registry, {db, table, query, std::nullopt, std::nullopt},
                                                 connector);
  p.preview = preview.success ? rec::to_json(preview.data->rows) : "error: " + preview.error_details.value_or("");
  auto count =
      database::count_database_rows(query_count_registry, {"guard", db, table, query, std::nullopt}, connector);
  p.count = count ? rec::to_json(*count) : "error: " + count.error();
  records::DatabaseStreamingExportConfig c;
  c.database_config = db;
  c.table_name = table;
  c.query = query;
  c.output_file_path = out.string();
  c.delimiter = ",";
  for (const auto& name : columns) c.columns.push_back(exporter::fakes::col(name));
  c.include_headers = true;
  c.export_format = "csv";
  auto exported = exporter::export_database(c, exporter::fakes::fixed_keys(), {}, test::TestServices(connector).view);
  p.exported = exported.message;
  if (exported.success) p.output = test::read_file(out);
  return p;
}

inline Paths run_paths(const records::DatabaseConfig& db, const std::string& query,
                       const std::shared_ptr<database::Connector>& connector, const std::filesystem::path& out) {
  return run_source_paths(db, std::nullopt, query, {"id"}, connector, out);
}

// The first cell of a one-row query on an open session.
inline std::string rows_of(database::Session& s, const std::string& sql) {
  auto rows = s.query(sql, {});
  if (!rows) return "error: " + rows.error().text;
  auto block = database::read_all(**rows);
  if (!block || block->rows() != 1) return "error";
  return database::cell_text(s.engine(), (*rows)->columns()[0], block->cell(0, 0)).value_or("error");
}

// The paths' answers to a query the server's reading refuses: the same refusal on each (the
// preview's and the count's text, the export's after its prefix), and a statement of the query
// sent to PostgreSQL only to be planned or described, never run.
inline std::string refused_everywhere(const Paths& p, const std::vector<std::string>& sent, const std::string& query,
                                      bool postgres) {
  const std::string refusal =
      p.preview.starts_with("error: ") ? p.preview.substr(7) : "(preview ran: " + p.preview + ")";
  EXPECT_EQ(p.count, "error: " + refusal) << query;
  EXPECT_EQ(p.exported, "Database streaming failed: " + refusal) << query;
  EXPECT_EQ(p.output, "") << query;
  if (postgres)
    for (const auto& s : sent)
      if (s.find(query) != std::string::npos) {
        EXPECT_TRUE(s.starts_with("(analysed) ") || s.starts_with("(described) ")) << "sent: " << s;
      }
  return refusal;
}

inline std::string joined(const std::vector<std::string>& parts, const std::string& by) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : by) + p;
  return out;
}

// A preview's rows as lines of their cells in column order, joined by `by` (NULL as nothing).
inline std::vector<std::string> preview_lines(const records::QueryResult& r, const std::string& by) {
  std::vector<std::string> out;
  for (const auto& row : r.rows) {
    std::vector<std::string> cells;
    for (const auto& c : r.columns) {
      const json::Value* v = row.find(c.name);
      cells.push_back(!v || v->is_null() ? "" : v->is_string() ? v->as_string() : rec::to_json(*v));
    }
    out.push_back(joined(cells, by));
  }
  return out;
}

// The lines of a client's output or of a file, without the line end after the last.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view line : text::split(text, '\n')) out.emplace_back(line);
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A query's preview gives the lines `rows` (the database's own client's, cells split by '|'); its
// columns, or nothing where it failed.
inline std::optional<std::vector<records::ColumnInfo>> expect_previews_rows(const records::DatabaseConfig& db,
                                                                            const std::string& query,
                                                                            const std::vector<std::string>& rows) {
  const std::string& name = db.db_type;
  EXPECT_FALSE(rows.empty()) << name << ": " << query;
  auto preview = database::preview_database_data(
      query_preview_registry, {db, std::nullopt, query, std::nullopt, std::nullopt}, server_connector());
  EXPECT_TRUE(preview.success) << name << ": " << query << "\n" << preview.error_details.value_or("");
  if (!preview.success) return std::nullopt;
  EXPECT_EQ(preview_lines(*preview.data, "|"), rows) << name << ": " << query;
  return preview.data->columns;
}

// A query's rows on every path (the preview's lines, the count, the CSV export's lines) are those
// the database's own client gives (`client`: the query's rows, cells split by the separator given).
inline void expect_clients_rows(const records::DatabaseConfig& db, const std::filesystem::path& out,
                                const std::string& query,
                                const std::function<std::vector<std::string>(const std::string&)>& client) {
  const std::string& name = db.db_type;
  const auto rows = client("|");
  ASSERT_FALSE(rows.empty()) << name << ": " << query;
  const auto columns = expect_previews_rows(db, query, rows);
  ASSERT_TRUE(columns);
  auto count = database::count_database_rows(query_count_registry, {"analyst", db, std::nullopt, query, std::nullopt},
                                             server_connector());
  ASSERT_TRUE(count) << name << ": " << query << "\n" << count.error();
  EXPECT_EQ(count->count, rows.size()) << name << ": " << query;
  records::DatabaseStreamingExportConfig c;
  c.database_config = db;
  c.query = query;
  c.output_file_path = out.string();
  c.delimiter = ",";
  for (const auto& column : *columns) c.columns.push_back(exporter::fakes::col(column.name));
  c.include_headers = false;
  c.export_format = "csv";
  auto exported = exporter::export_database(c, exporter::fakes::fixed_keys(), {}, TestServices().view);
  ASSERT_TRUE(exported.success) << name << ": " << query << "\n" << exported.message;
  EXPECT_EQ(lines_of(read_file(out)), client(",")) << name << ": " << query;
}

}  // namespace kv::test
