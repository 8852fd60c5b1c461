/*
 * Plays back scripted results to code that works through sessions. Opening a session counts it in
 * the shared FakeDatabase; a query logs its text there, picks the scripted answer and hands its
 * rows out block by block. Two locks are in play: the database's own, over script, log and
 * counters, and one per session over its cancel state. Neither is taken while the other is held,
 * so a blocked statement keeps no other session waiting.
 */
#include "support/fake_session.h"

#include <functional>

#include "database/engine_operations.h"
#include "support/patience.h"

namespace kv::database {

void FakeDatabase::answer(const std::string& sql, FakeResult result) {
  std::lock_guard lk(mu_);
  answers_[sql] = std::move(result);
}

void FakeDatabase::fail_execute(const std::string& prefix, const std::string& error) {
  std::lock_guard lk(mu_);
  execute_errors_[prefix] = error;
}

std::vector<std::string> FakeDatabase::statements() const {
  std::lock_guard lk(mu_);
  return log_;
}
int FakeDatabase::connects() const {
  std::lock_guard lk(mu_);
  return connects_;
}
int FakeDatabase::cancels() const {
  std::lock_guard lk(mu_);
  return cancels_;
}
int FakeDatabase::open_sessions() const {
  std::lock_guard lk(mu_);
  return open_;
}
// `running_` only grows, so once one such statement has started, later waits return at once, even
// after it was cancelled.
bool FakeDatabase::wait_running(std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, test::patience(timeout), [&] { return running_ > 0; });
}

namespace {

// Shared by a session and its canceller, so a cancel that comes after the session is gone still
// finds it. `cancelled` is never cleared: a cancel that gets through also ends the session's later
// blocking statements at once.
struct CancelState {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  int lost = 0;  // cancels still to be lost
};

class FakeCanceller final : public Canceller {
 public:
  FakeCanceller(std::shared_ptr<CancelState> s, std::function<void()> count)
      : state_(std::move(s)), count_(std::move(count)) {}
  std::expected<void, std::string> cancel() override {
    // Counted before the loss is decided, so lost cancels count too.
    count_();
    std::lock_guard lk(state_->mu);
    if (state_->lost > 0) {
      --state_->lost;
      return {};
    }
    state_->cancelled = true;
    state_->cv.notify_all();
    return {};
  }

 private:
  std::shared_ptr<CancelState> state_;
  std::function<void()> count_;
};

class FakeRows final : public Rows {
 public:
  explicit FakeRows(FakeResult r) : r_(std::move(r)) {}
  const std::vector<Column>& columns() const override { return r_.columns; }
  // With five rows and `max_rows` 2, the calls give 2, 2, 1 and then 0. A scripted fetch error
  // takes the place of that first 0 and is given once; the next call answers 0.
  std::expected<std::size_t, std::string> fetch(RowBlock& block, std::size_t max_rows) override {
    block.reset(r_.columns.size());
    std::size_t n = 0;
    for (; n < max_rows && next_ < r_.rows.size(); ++n, ++next_)
      for (const auto& cell : r_.rows[next_]) {
        if (cell.kind == 0)
          block.add_null();
        else
          block.add(cell.bytes, cell.kind);
      }
    if (n == 0 && r_.fetch_error) return std::unexpected(*std::exchange(r_.fetch_error, std::nullopt));
    return n;
  }

 private:
  FakeResult r_;
  std::size_t next_ = 0;
};

}  // namespace

class FakeSession final : public Session {
 public:
  // `open` holds the database's lock while this runs, so locking it here would deadlock; the
  // canceller's function takes it only when called.
  explicit FakeSession(std::shared_ptr<FakeDatabase> owner)
      : owner_(std::move(owner)), db_(*owner_), state_(std::make_shared<CancelState>()) {
    canceller_ = std::make_shared<FakeCanceller>(state_, [db = owner_] {
      std::lock_guard lk(db->mu_);
      ++db->cancels_;
    });
  }
  ~FakeSession() override {
    std::lock_guard lk(db_.mu_);
    --db_.open_;
  }
  Engine engine() const override { return db_.engine_; }
  SqlDialect dialect() const override {
    std::lock_guard lk(db_.mu_);
    if (db_.dialect_) return *db_.dialect_;
    return engine_operations(db_.engine_).dialect;
  }

  std::expected<std::unique_ptr<Rows>, QueryError> query(std::string_view sql, std::span<const Param> params) override {
    std::string logged(sql);
    // Parameters go to the log only, as in "SELECT $1 | 7 | NULL"; the answer is looked up by the
    // bare statement.
    for (const auto& p : params) logged += " | " + p.value_or("NULL");
    FakeResult result;
    {
      std::lock_guard lk(db_.mu_);
      db_.log_.push_back(logged);
      const std::map<std::string, FakeResult>::const_iterator* best = nullptr;
      std::map<std::string, FakeResult>::const_iterator found;
      for (auto it = db_.answers_.begin(); it != db_.answers_.end(); ++it) {
        if (it->first == sql) {
          found = it, best = &found;
          break;
        }
        // With answers for "SELECT" and "SELECT count", "SELECT count(*)" gets the second, 12
        // characters against 6.
        if (sql.starts_with(it->first) && (!best || it->first.size() > found->first.size())) found = it, best = &found;
      }
      if (best) result = found->second;
    }
    code_ = result.error_code;
    lost_ = result.connection_lost;
    if (result.runs_until_cancelled) {
      {
        std::lock_guard lk(state_->mu);
        // Set before the statement is announced as running, so that a test woken by `wait_running`
        // cancels against the right number: with 1, its first cancel is lost and its second ends
        // the statement.
        state_->lost = result.cancels_lost;
      }
      {
        std::lock_guard lk(db_.mu_);
        ++db_.running_;
        db_.cv_.notify_all();
      }
      std::unique_lock lk(state_->mu);
      state_->cv.wait(lk, [&] { return state_->cancelled; });
      return std::unexpected(QueryError{"canceling statement due to user request"});
    }
    if (result.error) return std::unexpected(*result.error);
    return std::make_unique<FakeRows>(std::move(result));
  }

  std::expected<void, std::string> execute(std::string_view sql) override {
    std::lock_guard lk(db_.mu_);
    db_.log_.emplace_back(sql);
    // The map is sorted, so of several matching prefixes the shortest gives the error. The
    // statement is already logged by then.
    for (const auto& [prefix, error] : db_.execute_errors_)
      if (sql.starts_with(prefix)) return std::unexpected(error);
    return {};
  }
  // The server's reading: the first cell of the answer to "ANALYSE " and the statement.
  std::expected<ServerReading, QueryError> analyse(std::string_view sql, std::span<const std::string>) override {
    // Goes through `query`, so the reading is logged and scripted like any statement, under its
    // "ANALYSE " text.
    auto rows = query("ANALYSE " + std::string(sql), {});
    if (!rows) return std::unexpected(rows.error());
    RowBlock block;
    auto n = (*rows)->fetch(block, 1);
    if (!n || *n == 0) return std::unexpected(QueryError{"no reading scripted"});
    auto tree = std::make_shared<const std::string>(block.cell(0, 0).bytes);
    return ServerReading{*tree, tree, 0, CheckedStatement{std::string(sql), {}, {}}};
  }
  std::expected<void, std::string> begin_read_only() override { return execute("BEGIN READ ONLY"); }
  void end_read_only() override { (void)execute("END READ ONLY"); }
  std::shared_ptr<Canceller> canceller() override { return canceller_; }
  std::string error_code() const override { return code_; }
  bool connection_lost() const override { return lost_; }

 private:
  std::string code_;   // of the last statement
  bool lost_ = false;  // ... and whether it lost the connection
  std::shared_ptr<FakeDatabase> owner_;
  FakeDatabase& db_;
  std::shared_ptr<CancelState> state_;
  std::shared_ptr<Canceller> canceller_;
};

std::expected<std::unique_ptr<Session>, ConnectError> FakeConnector::open(const records::DatabaseConfig&,
                                                                          const ConnectOptions&) {
  std::lock_guard lk(db_->mu_);
  // Failed attempts count as connects, but only sessions handed out count as open, since the
  // destructor takes back one for each.
  ++db_->connects_;
  if (db_->connect_error_) return std::unexpected(*db_->connect_error_);
  ++db_->open_;
  return std::make_unique<FakeSession>(db_);
}

}  // namespace kv::database
