// The TDS stand-in's in-memory tables: CREATE TABLE and DROP TABLE, inserts that are all or
// nothing per statement with SQL Server's conversion, nullability and truncation errors, identity
// numbering, and transactions whose rollback really removes what they did (rows, created and
// dropped tables). Uncommitted rows are visible to other connections (READ UNCOMMITTED). Names
// are matched without regard to letter case and schema. Thread-safe: one lock per store.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/tds/value.h"

namespace kv::test::tds {

class TableStore {
 public:
  // With `keep_rows` false the store counts rows without keeping them (bounded memory for large
  // loads): counts, rollback and metadata still work, SELECT returns no rows.
  explicit TableStore(bool keep_rows = true) : keep_rows_(keep_rows) {}
  TableStore(const TableStore&) = delete;
  TableStore& operator=(const TableStore&) = delete;

  using TxnId = std::uint64_t;  // 0: no transaction (each statement commits on its own)

  // ---- tables ----
  std::expected<void, ServerMessage> create(std::string_view name, std::vector<Column> columns, TxnId txn = 0);
  std::expected<void, ServerMessage> drop(std::string_view name, TxnId txn = 0);
  // Inserts `rows`, each holding one value per `target` column (names; empty means every column
  // but the identity one, in table order). Values are converted to the columns' types; columns
  // not targeted get NULL; identity columns are numbered. All rows or none.
  std::expected<std::uint64_t, ServerMessage> insert(std::string_view name, const std::vector<std::string>& target,
                                                     const std::vector<Row>& rows, TxnId txn = 0);

  // ---- transactions ----
  TxnId begin();
  void commit(TxnId txn);
  void rollback(TxnId txn);

  // ---- reading (tests and SELECT) ----
  bool exists(std::string_view name) const;
  std::vector<std::string> names() const;  // as created, in name order
  std::optional<std::vector<Column>> columns(std::string_view name) const;
  std::uint64_t count(std::string_view name) const;
  // Every row, identity column included, in insertion order.
  std::vector<Row> rows(std::string_view name) const;
  // The same as the values' texts (`Value::str`), which is what tests usually compare.
  std::vector<std::vector<std::string>> rows_text(std::string_view name) const;
  // Calls `f` for each row in insertion order, at most `limit` rows, without copying the table;
  // `f` returns false to stop. The table's columns are given first. False when there is no such
  // table. `f` runs without the store's lock held.
  bool scan(std::string_view name, std::uint64_t limit, const std::function<void(const std::vector<Column>&)>& columns,
            const std::function<bool(const Row&)>& row) const;

 private:
  struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<Row> rows;
    std::vector<bool> deleted;
    std::uint64_t live = 0;
    std::int64_t next_identity = 1;
  };
  using Undo = std::function<void()>;

  std::shared_ptr<Table> find(std::string_view name) const;
  void remember(TxnId txn, Undo undo);

  bool keep_rows_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Table>> tables_;  // key: lower-case name
  std::map<TxnId, std::vector<Undo>> undo_;
  TxnId next_txn_ = 1;
};

}  // namespace kv::test::tds
