/*
 * Keeps tables in a map of shared objects and changes them under one mutex, which the private
 * helpers expect their caller to hold. A change made under a transaction id also records a closure
 * that reverses it: rollback runs those closures newest first, commit discards them. Row slots are
 * only appended or flagged deleted, so the indexes held by undo closures and running scans stay
 * valid. A table dropped while a scan or an undo closure still points to it lives on until the
 * last of them lets go.
 */
#include "support/tds/table_store.h"

#include <algorithm>
#include <cctype>

#include "support/tds/bytes.h"

namespace kv::test::tds {
namespace {

std::string key_of(std::string_view name) { return ascii_lower(name); }

}  // namespace

// Call with `mu_` held: the mutex is not recursive, so locking here would deadlock the callers.
std::shared_ptr<TableStore::Table> TableStore::find(std::string_view name) const {
  auto it = tables_.find(key_of(name));
  return it == tables_.end() ? nullptr : it->second;
}

// With `txn` 0 the closure is dropped, which makes the change final at once. Closures run inside
// rollback with `mu_` held, so they must not lock it or call the public methods.
void TableStore::remember(TxnId txn, Undo undo) {
  if (txn != 0) undo_[txn].push_back(std::move(undo));
}

std::expected<void, ServerMessage> TableStore::create(std::string_view name, std::vector<Column> columns, TxnId txn) {
  std::lock_guard lock(mu_);
  std::string key = key_of(name);
  if (tables_.count(key))
    return std::unexpected(
        server_error(2714, "There is already an object named '" + std::string(name) + "' in the database."));
  if (columns.empty()) return std::unexpected(server_error(102, "Incorrect syntax near ')'."));
  // Names are compared by their lower-case keys, so "Id" and "ID" clash; the error shows the later
  // spelling.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (key_of(columns[i].name) == key_of(columns[j].name))
        return std::unexpected(server_error(2705, "Column names in each table must be unique. Column name '" +
                                                      columns[i].name + "' in table '" + std::string(name) +
                                                      "' is specified more than once."));
    }
  }
  auto t = std::make_shared<Table>();
  t->name = std::string(name);
  t->columns = std::move(columns);
  tables_[key] = t;
  remember(txn, [this, key, t] {
    // The name may by now belong to another table, if this one was dropped and a new one created;
    // comparing the pointers leaves that one alone.
    auto it = tables_.find(key);
    if (it != tables_.end() && it->second == t) tables_.erase(it);
  });
  return {};
}

std::expected<void, ServerMessage> TableStore::drop(std::string_view name, TxnId txn) {
  std::lock_guard lock(mu_);
  std::string key = key_of(name);
  auto it = tables_.find(key);
  if (it == tables_.end())
    return std::unexpected(server_error(3701, "Cannot drop the table '" + std::string(name) +
                                                  "', because it does not exist or you do not have permission."));
  auto t = it->second;
  tables_.erase(it);
  // The closure's pointer keeps the dropped table and its rows alive until the transaction ends.
  remember(txn, [this, key, t] { tables_[key] = t; });
  return {};
}

std::expected<std::uint64_t, ServerMessage> TableStore::insert(std::string_view name,
                                                               const std::vector<std::string>& target,
                                                               const std::vector<Row>& rows, TxnId txn) {
  std::unique_lock lock(mu_);
  auto t = find(name);
  if (!t) return std::unexpected(server_error(208, "Invalid object name '" + std::string(name) + "'."));
  const auto& cols = t->columns;
  // Position in the row of each target column.
  std::vector<int> from(cols.size(), -1);
  // Maps table columns to input positions; -1 means no input, hence NULL. For columns id
  // (identity), a, b, an empty target gives {-1, 0, 1} and the target {b, a} gives {-1, 1, 0}.
  if (target.empty()) {
    int k = 0;
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (!cols[i].identity) from[i] = k++;
  } else {
    for (std::size_t k = 0; k < target.size(); ++k) {
      auto it =
          std::find_if(cols.begin(), cols.end(), [&](const Column& c) { return key_of(c.name) == key_of(target[k]); });
      if (it == cols.end()) return std::unexpected(server_error(207, "Invalid column name '" + target[k] + "'."));
      if (it->identity)
        return std::unexpected(server_error(544, "Cannot insert explicit value for identity column in table '" +
                                                     t->name + "' when IDENTITY_INSERT is set to OFF."));
      from[it - cols.begin()] = static_cast<int>(k);
    }
  }
  std::size_t expected_width = target.empty()
                                   ? static_cast<std::size_t>(std::count_if(
                                         cols.begin(), cols.end(), [](const Column& c) { return !c.identity; }))
                                   : target.size();
  std::vector<Row> converted;
  converted.reserve(keep_rows_ ? rows.size() : 0);
  // Numbers are taken from a local copy, so a statement that fails uses none up.
  std::int64_t identity = t->next_identity;
  for (const Row& in : rows) {
    if (in.size() != expected_width) {
      return std::unexpected(in.size() > expected_width
                                 ? server_error(110,
                                                "There are fewer columns in the INSERT statement than values specified "
                                                "in the VALUES clause. The number of values in the VALUES clause must "
                                                "match the number of columns specified in the INSERT statement.")
                                 : server_error(109,
                                                "There are more columns in the INSERT statement than values specified "
                                                "in the VALUES clause. The number of values in the VALUES clause must "
                                                "match the number of columns specified in the INSERT statement."));
    }
    Row out(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const Column& c = cols[i];
      if (c.identity) {
        out[i] = Value(static_cast<long long>(identity++));
        continue;
      }
      Value v = from[i] >= 0 ? in[from[i]] : Value();
      auto cv = convert(v, c);
      if (!cv) {
        ServerMessage m = cv.error();
        // The conversion is given only the value and the column, so its truncation error is
        // rebuilt here with the table's name. Text is shown cut to the column's length: 'abcdef'
        // for length 3 appears as 'abc'.
        if (m.number == 8152) {
          std::string shown = v.kind() == Value::Kind::Bytes ? v.str() : v.str().substr(0, c.length > 0 ? c.length : 0);
          m = server_error(2628, "String or binary data would be truncated in table '" + t->name + "', column '" +
                                     c.name + "'. Truncated value: '" + shown + "'.");
        }
        return std::unexpected(m);
      }
      // Checked after conversion, so it catches both a NULL that was passed in and a column left
      // out of the target.
      if (cv->is_null() && !c.nullable)
        return std::unexpected(server_error(515, "Cannot insert the value NULL into column '" + c.name +
                                                     "', table 'dbo." + t->name +
                                                     "'; column does not allow nulls. INSERT fails."));
      out[i] = std::move(*cv);
    }
    if (keep_rows_) converted.push_back(std::move(out));
  }
  // Nothing in the table has changed before this point, which is what makes the statement all or
  // nothing. Undo does not set the counter back: after rows 1 and 2 are rolled back, the next row
  // gets 3.
  t->next_identity = identity;
  std::uint64_t n = rows.size();
  t->live += n;
  if (keep_rows_) {
    std::size_t first = t->rows.size();
    for (auto& r : converted) {
      t->rows.push_back(std::move(r));
      t->deleted.push_back(false);
    }
    // Flags the slots instead of erasing them, because other transactions may have appended rows
    // behind these. With `first` 5 and `n` 2, slots 5 and 6 are flagged.
    remember(txn, [t, first, n] {
      for (std::size_t i = first; i < first + n; ++i) t->deleted[i] = true;
      t->live -= n;
    });
  } else {
    remember(txn, [t, n] { t->live -= n; });
  }
  return n;
}

TableStore::TxnId TableStore::begin() {
  std::lock_guard lock(mu_);
  TxnId id = next_txn_++;
  // Creates the empty undo list, so the transaction is known before its first change.
  undo_[id];
  return id;
}

void TableStore::commit(TxnId txn) {
  std::lock_guard lock(mu_);
  undo_.erase(txn);
}

void TableStore::rollback(TxnId txn) {
  std::lock_guard lock(mu_);
  auto it = undo_.find(txn);
  if (it == undo_.end()) return;
  // Order matters: for a table created and then dropped, undoing the drop first puts it back and
  // undoing the create then removes it. The other way round it would survive.
  for (auto u = it->second.rbegin(); u != it->second.rend(); ++u) (*u)();
  undo_.erase(it);
}

bool TableStore::exists(std::string_view name) const {
  std::lock_guard lock(mu_);
  return find(name) != nullptr;
}

std::vector<std::string> TableStore::names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [k, t] : tables_) out.push_back(t->name);
  // The map is ordered by lower-case key, so the original spellings need their own sort; it is
  // bytewise, with "Zeta" before "alpha".
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::vector<Column>> TableStore::columns(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto t = find(name);
  if (!t) return std::nullopt;
  return t->columns;
}

// Gives 0 for a missing table as well as for an empty one; `exists` tells them apart.
std::uint64_t TableStore::count(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto t = find(name);
  return t ? t->live : 0;
}

std::vector<Row> TableStore::rows(std::string_view name) const {
  std::vector<Row> out;
  // `scan` takes the lock itself, so it must not be held here.
  scan(
      name, UINT64_MAX, [](const std::vector<Column>&) {},
      [&](const Row& r) {
        out.push_back(r);
        return true;
      });
  return out;
}

std::vector<std::vector<std::string>> TableStore::rows_text(std::string_view name) const {
  std::vector<std::vector<std::string>> out;
  for (const Row& r : rows(name)) {
    std::vector<std::string> texts;
    for (const Value& v : r) texts.push_back(v.str());
    out.push_back(std::move(texts));
  }
  return out;
}

bool TableStore::scan(std::string_view name, std::uint64_t limit,
                      const std::function<void(const std::vector<Column>&)>& columns,
                      const std::function<bool(const Row&)>& row) const {
  std::shared_ptr<Table> t;
  std::size_t end = 0;
  std::vector<Column> cols;
  {
    std::lock_guard lock(mu_);
    t = find(name);
    if (!t) return false;
    // Fixes the end of the scan: rows appended later are not visited, though a rollback during the
    // scan still hides rows not yet reached.
    end = t->rows.size();
    cols = t->columns;
  }
  columns(cols);
  std::uint64_t sent = 0;
  Row r;
  for (std::size_t i = 0; i < end && sent < limit; ++i) {
    {
      std::lock_guard lock(mu_);
      if (t->deleted[i]) continue;
      // Copied under the lock, since an insert between two steps may reallocate the vector; the
      // callback then runs unlocked and may call the store.
      r = t->rows[i];
    }
    // Only live rows count towards `limit`: with slot 0 deleted and a limit of 2, slots 1 and 2
    // are sent.
    ++sent;
    if (!row(r)) break;
  }
  return true;
}

}  // namespace kv::test::tds
