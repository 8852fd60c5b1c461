// Every command that opens a database session opens it through the services' connector: the
// database commands, the database export and both CSV imports into SQL Server, each through the
// real dispatcher.
#include <gtest/gtest.h>

#include <future>

#include "core/record.h"
#include "records/csv_import_records.h"
#include "records/export_config.h"
#include "shell/command.h"
#include "shell/dispatcher.h"
#include "shell/services.h"
#include "support/fake_session.h"
#include "support/temp_dir.h"

using namespace kv;
using namespace kv::shell;

namespace {

// Sends one request through the real dispatcher and waits for its one answer.
std::string call(Services& services, App& app, const std::string& name, const std::string& args_json) {
  // Built over the caller's services, so the commands find the connector that the test put there.
  Dispatcher d(app, services.tasks);
  std::promise<Reply> p;
  auto f = p.get_future();
  auto args = json::parse(args_json);
  EXPECT_TRUE(args) << args_json;
  d.dispatch(name, std::move(*args), [&](Reply r) { p.set_value(std::move(r)); });
  auto r = f.get();
  // The worker may still be inside the callback when the future is ready; p and d have to outlive
  // it.
  services.tasks.wait_idle();
  return r ? "ok:" + *r : r.error();
}

// The address is a loopback one and is not meant to be reached. A command that went round the
// connector would try it and fail with an error of its own, without the refusal's text.
records::DatabaseConfig server(const std::string& db_type) {
  records::DatabaseConfig c;
  c.db_type = db_type, c.host = "127.0.0.1", c.port = 9, c.database = "d", c.username = "u";
  return c;
}

}  // namespace

// The fake database refuses every connection with one known sentence. A command passes if it
// raised the count of connection attempts and its answer contains that sentence.
TEST(ServicesConnector, EveryDatabaseCommandOpensItsSessionsThroughIt) {
  test::TempDir dir;
  const std::string refusal = "refused by the services' own connector";
  auto db = std::make_shared<database::FakeDatabase>(database::Engine::Postgres);
  db->fail_connect({database::ConnectError::Kind::Complete, refusal, ""});
  Services services;
  services.connector = std::make_shared<database::FakeConnector>(db);
  App app(services);

  // Left without its closing brace: each row below adds its further arguments, if it has any, and
  // then closes the object.
  const std::string postgres = R"({"config":)" + rec::to_json(server("postgresql"));
  records::DatabaseStreamingExportConfig ex;
  ex.database_config = server("postgresql");
  ex.table_name = "t";
  ex.output_file_path = (dir / "out.ndjson").string();
  ex.export_format = "ndjson";
  records::ColumnConfig id;
  id.name = "id", id.should_import = true;
  ex.columns = {id};
  // A real file that agrees with its description below: comma as the delimiter and one data row,
  // "A,3", under the header, hence estimated_rows = 1.
  test::write_file(dir / "wards.csv", "ward,beds\nA,3\n");
  records::CsvImportConfig im;
  im.folder_path = dir.path().string();
  im.database_config = server("sqlserver");
  records::CsvFileInfo file;
  file.file_name = "wards.csv", file.file_path = (dir / "wards.csv").string(), file.table_name = "wards";
  file.estimated_rows = 1, file.detected_delimiter = ",";
  im.csv_files = std::vector{file};
  im.create_tables = true;
  const std::pair<std::string, std::string> commands[] = {
      {"test_database_connection", postgres + "}"},
      {"load_database_tables", postgres + "}"},
      {"preview_database_data", postgres + R"(,"tableName":"t","previewRows":2})"},
      {"estimate_database_rows", postgres + R"(,"tableName":"t"})"},
      {"count_database_rows", postgres + R"(,"countId":"c","tableName":"t"})"},
      {"streaming_database_export", R"({"config":)" + rec::to_json(ex) + "}"},
      {"import_csv_to_sqlserver", R"({"config":)" + rec::to_json(im) + "}"},
      {"streamlined_csv_import", R"({"config":)" + rec::to_json(im) + "}"},
  };
  for (const auto& [name, args] : commands) {
    // The count runs on across all the commands, so each is measured from where the last one left
    // it. It only has to grow, which leaves a command free to try more than once.
    const int before = db->connects();
    const std::string answer = call(services, app, name, args);
    EXPECT_GT(db->connects(), before) << name << ": " << answer;
    // Looked for inside the answer, as a command may put words of its own around the refusal.
    EXPECT_NE(answer.find(refusal), std::string::npos) << name << ": " << answer;
  }
}
