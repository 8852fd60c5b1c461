// An in-process stand-in for database sessions: statements are answered from a script (rows,
// errors, or a statement that runs until cancelled) and logged, connects can be made to fail.
// Used to test the logic above the session (statements built, guards, outcomes) without a
// server. Thread-safe: sessions of one `FakeDatabase` may run on several threads.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/connect.h"

namespace kv::database {

struct FakeCell {
  std::uint8_t kind = kCellBytes;  // 0: NULL
  std::string bytes;
};
inline FakeCell fake_null() { return FakeCell{0, {}}; }

struct FakeResult {
  std::vector<Column> columns;
  std::vector<std::vector<FakeCell>> rows;
  std::optional<QueryError> error;         // the statement fails with this
  std::optional<std::string> fetch_error;  // reading the rows fails after them
  std::string error_code;                  // the session's error code once the statement has run
  bool connection_lost = false;            // ... and whether its failure lost the connection
  bool runs_until_cancelled = false;       // blocks until the session's canceller fires
  int cancels_lost = 0;                    // ... and the first this many cancels are lost on the way
};

class FakeDatabase {
 public:
  explicit FakeDatabase(Engine engine) : engine_(engine) {}
  Engine engine() const { return engine_; }
  // Answers statements equal to `sql`, or, failing an exact match, starting with it (the
  // longest such prefix wins). Statements without an answer return no columns and no rows.
  void answer(const std::string& sql, FakeResult result);
  // execute() of a statement starting with `prefix` fails with `error`.
  void fail_execute(const std::string& prefix, const std::string& error);
  void fail_connect(ConnectError error) { connect_error_ = std::move(error); }
  void set_dialect(SqlDialect d) { dialect_ = std::move(d); }

  // Every statement run or executed, in order.
  std::vector<std::string> statements() const;
  int connects() const;
  int cancels() const;
  int open_sessions() const;
  // Waits until a statement that runs until cancelled has started.
  bool wait_running(std::chrono::milliseconds timeout) const;

 private:
  friend class FakeSession;
  friend class FakeConnector;
  Engine engine_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, FakeResult> answers_;
  std::map<std::string, std::string> execute_errors_;
  std::vector<std::string> log_;
  std::optional<ConnectError> connect_error_;
  std::optional<SqlDialect> dialect_;
  int connects_ = 0, cancels_ = 0, open_ = 0, running_ = 0;
};

// Sessions keep their database alive when the connector owns it (work that may outlive the
// caller, such as an abandoned count, needs that); the reference form leaves ownership to the test.
class FakeConnector final : public Connector {
 public:
  explicit FakeConnector(FakeDatabase& db) : db_(&db, [](FakeDatabase*) {}) {}
  explicit FakeConnector(std::shared_ptr<FakeDatabase> db) : db_(std::move(db)) {}
  std::expected<std::unique_ptr<Session>, ConnectError> open(const records::DatabaseConfig& config,
                                                             const ConnectOptions& options) override;

 private:
  std::shared_ptr<FakeDatabase> db_;
};

}  // namespace kv::database
