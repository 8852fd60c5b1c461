// Runs the requests no script answers: the statement shapes of sql.h against the table store, the
// catalogue queries of the database sources, and the constant SELECTs. Results go to a sink that
// the connection turns into tokens. Called on a connection's thread; the store is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/tds/sql.h"
#include "support/tds/table_store.h"
#include "support/tds_stand_in.h"

namespace kv::test::tds {

// What a statement's outcome is written to.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void info(const ServerMessage& m) = 0;
  virtual void error(const ServerMessage& m) = 0;            // the statement failed
  virtual void done(std::optional<std::uint64_t> rows) = 0;  // the statement ended (rows: its count)
  virtual void count_rows(bool on) = 0;                      // whether result sets end with their count
  // A result set: its columns, its rows (converted to the columns' types on the way), its end.
  // Each returns false once the client has cancelled or the connection was cut: the request then
  // stops.
  virtual bool begin_result(const std::vector<Column>& columns) = 0;
  virtual bool row(const Row& row) = 0;
  virtual bool end_result() = 0;
  virtual void database_changed(const std::string& now, const std::string& before) = 0;
  virtual void transaction(std::uint8_t envchange_type, std::uint64_t id) = 0;  // 8 begin, 9 commit, 10 rollback
};

// State of one connection that statements change.
struct SessionState {
  std::uint64_t spid = 51;
  std::string database = "master";
  std::string user;
  TableStore::TxnId txn = 0;  // the open transaction, 0 when none
  int trancount = 0;
  bool fmtonly = false;
  bool nocount = false;                         // SET NOCOUNT ON: no row counts in DONE tokens
  bool encrypted = false;                       // the session travels in TLS
  std::optional<sql::InsertBulk> pending_bulk;  // INSERT BULK accepted, bulk-load message next
};

struct EngineContext {
  TableStore& store;
  const ServerOptions& options;
};

// Runs `request`. False when the text is not one the engine runs (nothing was written then).
bool run_request(const Request& request, SessionState& state, EngineContext ctx, ResultSink& sink);

// Inserts the rows of a bulk-load message into the table of the INSERT BULK that announced it.
// `columns` are the message's column names, `rows` its values.
void run_bulk_rows(const sql::InsertBulk& bulk, const std::vector<std::string>& columns, const std::vector<Row>& rows,
                   SessionState& state, EngineContext ctx, ResultSink& sink);

// Ends the connection's open transaction (connection closed).
void end_session(SessionState& state, EngineContext ctx);

}  // namespace kv::test::tds
