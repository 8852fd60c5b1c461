#include "database/source_rows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "database/catalogue.h"
#include "database/engine_operations.h"
#include "parallel/blocking.h"
#include "parallel/cpu_budget.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

// What a reading thread hands on, in the order of its statements.
struct Item {
  enum class Kind { Rows, StatementEnd, Failed } kind = Kind::Rows;
  RowBlock rows;
  std::string error;
};

// Rows read per fetch of a reading thread: one item of its queue, handed on whole (without a
// copy) where the caller takes as many.
constexpr std::size_t kItemRows = 2048;

// The memory a block of rows holds: its cells' bytes, and each cell's kind and end.
std::size_t held_by(const RowBlock& rows) {
  return rows.byte_size() + rows.rows() * rows.columns() * (1 + sizeof(std::size_t));
}

// A queue between one reading thread and the caller, bounded by the memory its rows hold (one
// item is always let in), with the blocks the caller is done with kept for the thread to reuse.
class Channel {
 public:
  explicit Channel(std::size_t capacity_bytes) : capacity_(capacity_bytes) {}
  // False when the reading has been stopped.
  bool push(Item item) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return stopped_ || items_.empty() || held_ < capacity_; });
    if (stopped_) return false;
    held_ += held_by(item.rows);
    items_.push_back(std::move(item));
    ready_.notify_one();
    return true;
  }
  Item pop() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !items_.empty(); });
    Item item = std::move(items_.front());
    items_.pop_front();
    held_ -= held_by(item.rows);
    room_.notify_one();
    return item;
  }
  void give_back(RowBlock block) {
    std::lock_guard lock(mu_);
    if (spare_.size() < 8) spare_.push_back(std::move(block));
  }
  RowBlock take_spare() {
    std::lock_guard lock(mu_);
    if (spare_.empty()) return RowBlock();
    RowBlock b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    room_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable room_, ready_;
  std::deque<Item> items_;
  std::vector<RowBlock> spare_;
  std::size_t capacity_, held_ = 0;
  bool stopped_ = false;
};

// Statements read on one or more sessions and their rows handed on in statement order. Of k
// sessions, session i reads statements i - 1, i - 1 + k, ... (session 0 the k-th, so that its
// first statement waits least for what the caller runs on it before its first row). Each session
// is read by a blocking job of its own (parallel/blocking.h), started when `start` is called for it.
class ReadAheadRows final : public Rows {
 public:
  // `end_transaction` (may be null): ends sessions[0]'s transaction once every thread has ended.
  ReadAheadRows(std::vector<Session*> sessions, std::vector<std::unique_ptr<Session>> owned,
                std::vector<std::string> statements, std::vector<Column> columns, const SourceReadOptions& options,
                void (*end_transaction)(Session&))
      : sessions_(std::move(sessions)),
        owned_(std::move(owned)),
        statements_(std::move(statements)),
        columns_(std::move(columns)),
        options_(options),
        end_transaction_(end_transaction) {
    options_.facts = nullptr;  // told before the rows, by `read_source`; the caller's list does not outlive it
    // The read-ahead is shared between the sessions that read, as if there were four at least.
    std::size_t readers = 0;
    for (std::size_t i = 0; i < sessions_.size(); ++i) readers += first_statement(i).has_value();
    const std::size_t each = std::max<std::size_t>(1, options_.read_ahead_bytes / std::max<std::size_t>(4, readers));
    for (std::size_t i = 0; i < sessions_.size(); ++i) channels_.push_back(std::make_unique<Channel>(each));
  }
  ~ReadAheadRows() override {
    stop();
    if (end_transaction_) end_transaction_(*sessions_[0]);
  }

  // The first statement session `i` reads, or none.
  std::optional<std::size_t> first_statement(std::size_t i) const {
    const std::size_t s = (i + sessions_.size() - 1) % sessions_.size();
    if (s >= statements_.size()) return std::nullopt;
    return s;
  }
  std::size_t sessions() const { return sessions_.size(); }
  const std::string& statement(std::size_t s) const { return statements_[s]; }
  // Starts the reading of sessions[i]; `first` (may be null) is its first statement's rows, opened.
  // A session the system refuses a thread for reads nothing: its statements' rows are that failure.
  void start(std::size_t i, std::unique_ptr<Rows> first) {
    auto ended = std::make_unique<std::atomic<bool>>(false);
    auto reader = parallel::run_blocking(
        [this, i, rows = std::move(first), &ended = *ended]() mutable { read(i, std::move(rows), ended); });
    if (!reader) {
      channels_[i]->push(Item{Item::Kind::Failed, {}, std::move(reader.error())});
      return;
    }
    reading_.push_back(sessions_[i]);
    read_to_end_.push_back(std::move(ended));
    readers_.push_back(std::move(*reader));
  }

  const std::vector<Column>& columns() const override { return columns_; }

  std::expected<std::size_t, std::string> fetch(RowBlock& block, std::size_t max_rows) override {
    block.reset(columns_.size());
    std::size_t n = 0;
    while (n < max_rows) {
      if (!current_) {
        if (next_ == statements_.size()) break;
        Channel& from = channel_of(next_);
        Item item = from.pop();
        if (item.kind == Item::Kind::StatementEnd) {
          ++next_;
          continue;
        }
        if (item.kind == Item::Kind::Failed) {
          next_ = statements_.size();
          stop();
          return std::unexpected(std::move(item.error));
        }
        current_ = std::move(item.rows);
        from_ = &from;
        at_ = 0;
      }
      const std::size_t take = std::min(max_rows - n, current_->rows() - at_);
      const bool whole = n == 0 && at_ == 0 && take == current_->rows();
      if (whole)
        std::swap(block, *current_);  // `current_` now holds the caller's old block
      else
        block.append_rows(*current_, at_, take);
      at_ += take, n += take;
      if (whole || at_ == current_->rows()) {
        from_->give_back(std::move(*current_));
        current_.reset();
        break;  // at most one item a fetch: the caller's blocks stay as small as the items
      }
    }
    return n;
  }

 private:
  Channel& channel_of(std::size_t statement) { return *channels_[(statement + 1) % channels_.size()]; }

  // The thread of sessions[i]: its statements in order. `ended` is set once nothing of it runs on
  // the server any more (every statement read to its end, or one that failed to start), before the
  // end is handed on: the caller that takes the end and stops the reading then asks for no stop.
  void read(std::size_t i, std::unique_ptr<Rows> rows, std::atomic<bool>& ended) {
    Channel& out = *channels_[i];
    Session& session = *sessions_[i];
    const auto first = first_statement(i);
    if (!first) return ended.store(true, std::memory_order_release);
    for (std::size_t s = *first; s < statements_.size(); s += sessions_.size()) {
      if (!rows) {
        auto opened = session.copy_out(statements_[s], columns_);
        if (!opened) {
          ended.store(true, std::memory_order_release);  // nothing runs
          out.push(Item{Item::Kind::Failed, {}, std::move(opened.error().text)});
          return;
        }
        rows = std::move(*opened);
      }
      for (;;) {
        RowBlock block = out.take_spare();
        auto n = rows->fetch(block, kItemRows);
        if (!n) {
          out.push(Item{Item::Kind::Failed, {}, std::move(n.error())});
          return;
        }
        if (*n == 0) break;
        if (!out.push(Item{Item::Kind::Rows, std::move(block), {}})) return;
      }
      rows.reset();
      const bool last = s + sessions_.size() >= statements_.size();
      if (last) ended.store(true, std::memory_order_release);
      if (!out.push(Item{Item::Kind::StatementEnd, {}, {}})) return ended.store(true, std::memory_order_release);
    }
  }

  // Ends every reading: a statement still running is stopped on the server (one whose reading
  // ended with every row read asks for no stop).
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    for (auto& c : channels_) c->stop();
    for (std::size_t k = 0; k < reading_.size(); ++k)
      if (!read_to_end_[k]->load(std::memory_order_acquire)) (void)reading_[k]->canceller()->cancel();
    for (auto& r : readers_) r.wait();
  }

  std::vector<Session*> sessions_;
  std::vector<Session*> reading_;  // the sessions whose threads were started
  std::vector<std::unique_ptr<std::atomic<bool>>>
      read_to_end_;  // by `reading_`: its thread read every statement to its end
  std::vector<std::unique_ptr<Session>> owned_;
  std::vector<std::string> statements_;
  std::vector<Column> columns_;
  SourceReadOptions options_;
  void (*end_transaction_)(Session&);
  std::vector<std::unique_ptr<Channel>> channels_;
  std::vector<std::future<void>> readers_;
  std::optional<RowBlock> current_;
  Channel* from_ = nullptr;  // whose item `current_` is
  std::size_t at_ = 0, next_ = 0;
  bool stopped_ = false;
};

// Statements a table is read in at most, whatever the processors.
constexpr unsigned kMostReadingConnections = 4;

// The connections a table may be read on before the server is known: as many as the process's
// processors allow for a server elsewhere.
unsigned reading_connections(const SourceReadOptions& options) {
  return options.connections
             ? options.connections
             : parallel::server_statements(std::nullopt, parallel::cpu_threads(), kMostReadingConnections);
}

// A fact of the reading, as a debug line: written at once, or handed to the caller.
template <class Make>
void tell(const SourceReadOptions& options, Make&& make) {
  if (!options.facts) return telemetry::debug_log(std::forward<Make>(make));
  if (telemetry::enhanced_logging_active()) options.facts->push_back(std::string(make()));
}

// Where the server serving `session` runs, as its facts show: whether on this machine, and the
// connections a table is read on (one where it is here, unless the export chose them).
struct ServerSeen {
  bool here = false;
  unsigned connections = 1;
};
ServerSeen server_seen(const SourceReadOptions& options, const std::optional<parallel::Processors>& server) {
  ServerSeen seen{server && !server->empty(),
                  options.connections
                      ? options.connections
                      : parallel::server_statements(server, parallel::cpu_threads(), kMostReadingConnections)};
  tell(options, [&] {
    return "📊 Server " + std::string(seen.here ? "on this machine" : "elsewhere or not seen") + ": " +
           std::to_string(seen.connections) + " statement(s) at once";
  });
  return seen;
}

// Whether the record may name a server on this machine: no host (its Unix socket), a socket
// folder, a loopback name or address, or a connection string (whose host is not read here).
bool may_be_this_machine(const records::DatabaseConfig& c) {
  if (c.use_connection_string) return true;
  const std::string_view h = c.host;
  return h.empty() || h.starts_with('/') || h == "localhost" || h.starts_with("127.") || h == "::1" || h == "[::1]";
}

std::unique_ptr<Session> open_connection(const SourceQuery& query, Connector& connector) {
  auto s = connector.open(query.config(), ConnectOptions{config_timeout(query.config())});
  return s ? std::move(*s) : nullptr;
}

const SnapshotReading& snapshot_reading(const SourceQuery& query) {
  return *engine_operations(query.engine()).exports.snapshot;
}

// Another connection (one opened ahead, else a new one) in the snapshot `snapshot` names, or none
// where it cannot be opened or join.
std::unique_ptr<Session> joined_connection(const SourceQuery& query, Connector& connector, ReadingConnections* early,
                                           const std::string& snapshot) {
  auto s = early ? early->take() : nullptr;
  if (!s) s = open_connection(query, connector);
  if (!s) return nullptr;
  const SnapshotReading& reading = snapshot_reading(query);
  if (!reading.join(*s, snapshot)) return nullptr;
  reading.scan_from_first_page(*s);
  return s;
}

// A plain table read in page ranges on several connections in one snapshot: the statements and
// the extra sessions, or nothing where the table is read by one statement (a view, a small
// table, a server without TID range scans, a snapshot that cannot be exported). `session` is in
// the snapshot's transaction.
struct Ranges {
  std::vector<std::string> statements;
  std::vector<std::unique_ptr<Session>> extra;
  std::unique_ptr<Session> counter;  // one more in the snapshot, for a count beside the reading (`with_counter`)
  std::uint64_t pages = 0;
};

std::optional<Ranges> plan_ranges(Session& session, const SourceQuery& query,
                                  const std::shared_ptr<Connector>& connector, ReadingConnections* early,
                                  const SourceReadOptions& options, unsigned connections, bool server_has_tid_ranges,
                                  bool with_counter) {
  if (!server_has_tid_ranges || connections < 2 || options.range_pages == 0) return std::nullopt;
  const auto table = snapshot_reading(query).table_pages(session, query.quoted_table());
  if (!table || table->pages < 2 * options.range_pages) return std::nullopt;
  const std::uint64_t pages = table->pages;
  const std::uint64_t ranges = (pages + options.range_pages - 1) / options.range_pages;
  connections = static_cast<unsigned>(std::min<std::uint64_t>(connections, ranges));
  // The extra connections are opened at once; one that cannot join is left out.
  std::vector<std::future<std::unique_ptr<Session>>> opening;
  // One the system refuses a thread for is left out too.
  for (unsigned k = with_counter ? 0 : 1; k < connections; ++k)
    if (auto f = parallel::run_blocking([&] { return joined_connection(query, *connector, early, table->snapshot); }))
      opening.push_back(std::move(*f));
  Ranges r;
  r.pages = pages;
  for (auto& f : opening)
    if (auto s = f.get()) r.extra.push_back(std::move(s));
  // The counter only where every reading connection joined too: a server short of connections
  // has the rows counted in parts on those that read them.
  if (with_counter && r.extra.size() == connections) {
    r.counter = std::move(r.extra.back());
    r.extra.pop_back();
  }
  if (r.extra.size() + 1 < connections)
    tell(options, [&] {
      return "⚠️ " + std::to_string(connections - 1 - r.extra.size()) +
             " extra connection(s) could not join the export's snapshot";
    });
  for (std::uint64_t first = 0; first < pages; first += options.range_pages) {
    const bool last = first + options.range_pages >= pages;
    r.statements.push_back(query.select_pages(first, last ? std::nullopt : std::optional(first + options.range_pages)));
  }
  return r;
}

// The rows of the snapshot under the query's filter, counted in as many parts of the table's
// pages as there are sessions, at once, one part on each; none where a part could not be counted
// (a part that fails leaves the session's transaction usable).
std::optional<std::uint64_t> count_in_parts(const std::vector<Session*>& sessions, const SourceQuery& query,
                                            std::uint64_t pages) {
  const std::size_t k = sessions.size();
  auto count_part = [&](std::size_t j) -> std::optional<std::uint64_t> {
    const std::uint64_t first = pages * j / k;
    const auto end = j + 1 == k ? std::nullopt : std::optional(pages * (j + 1) / k);
    return snapshot_reading(query).count_rows(*sessions[j], query.select_pages(first, end));
  };
  std::vector<std::future<std::optional<std::uint64_t>>> parts;
  std::vector<std::size_t> here{0};  // the parts counted on this thread: the first, and those refused a thread
  for (std::size_t j = 1; j < k; ++j) {
    if (auto f = parallel::run_blocking([&count_part, j] { return count_part(j); }))
      parts.push_back(std::move(*f));
    else
      here.push_back(j);
  }
  std::optional<std::uint64_t> total = 0;
  auto add = [&total](std::optional<std::uint64_t> n) {
    if (total && n)
      *total += *n;
    else
      total.reset();
  };
  for (std::size_t j : here) add(count_part(j));
  for (auto& p : parts) add(p.get());
  return total;
}

}  // namespace

ReadingConnections ReadingConnections::open(const SourceQuery& query, std::shared_ptr<Connector> connector,
                                            const SourceReadOptions& options) {
  ReadingConnections r;
  const unsigned connections = reading_connections(options);
  // A server that may run on this machine is read on one connection until its processors are
  // known, unless the connections were chosen for the export.
  if (engine_operations(query.engine()).exports.read != ExportRead::CopyInSnapshot || query.read_only() ||
      connections < 2 || (!options.connections && may_be_this_machine(query.config())))
    return r;
  // A connection the system refuses a thread for is not opened: the export reads on fewer.
  for (unsigned k = 0; k < connections; ++k)
    if (auto f = parallel::run_blocking([config = query.config(), connector]() -> std::unique_ptr<Session> {
          auto s = connector->open(config, ConnectOptions{config_timeout(config)});
          return s ? std::move(*s) : nullptr;
        }))
      r.opening_.push_back(std::move(*f));
  return r;
}

ReadingConnections::~ReadingConnections() {
  for (auto& f : opening_)
    if (f.valid()) f.wait();
}

std::unique_ptr<Session> ReadingConnections::take() {
  std::lock_guard lock(*mu_);  // taken from the threads that join the snapshot
  while (!opening_.empty()) {
    auto f = std::move(opening_.back());
    opening_.pop_back();
    if (auto s = f.get()) return s;
  }
  return nullptr;
}

bool ReadingConnections::release() {
  bool any = false;
  while (auto s = take()) any = true;
  return any;
}

std::expected<std::unique_ptr<Rows>, QueryError> read_source(const CheckedSource& checked,
                                                             std::shared_ptr<Connector> connector, env::Env& files,
                                                             const SourceReadOptions& options,
                                                             const BeforeRows& before_rows, ReadingConnections* early) {
  Session& session = checked.session();
  const SourceQuery& query = checked.query();
  auto before = [&](std::optional<std::uint64_t> counted = std::nullopt,
                    std::unique_ptr<Session> in_snapshot = nullptr) -> std::optional<QueryError> {
    if (before_rows && !before_rows(session, counted, std::move(in_snapshot))) return QueryError{};
    return std::nullopt;
  };
  const std::string select = query.select();
  const ExportRead read = engine_operations(session.engine()).exports.read;
  if (read != ExportRead::CopyInSnapshot) {
    if (auto stopped = before()) return std::unexpected(std::move(*stopped));
    auto rows = checked.run_select();
    if (!rows || read != ExportRead::ReadAhead) return rows;
    // MySQL's rows are received by a thread of their own, ahead of the caller, so that the
    // server is never kept waiting while the caller's threads convert.
    auto columns = (*rows)->columns();
    auto ahead =
        std::make_unique<ReadAheadRows>(std::vector<Session*>{&session}, std::vector<std::unique_ptr<Session>>{},
                                        std::vector<std::string>{select}, std::move(columns), options, nullptr);
    ahead->start(0, std::move(*rows));
    return ahead;
  }
  if (query.read_only()) {
    // A custom query runs in the caller's read-only transaction: what comes before the rows, then
    // the statement as the check read it.
    if (auto stopped = before()) return std::unexpected(std::move(*stopped));
    snapshot_reading(query).scan_from_first_page(session);
    auto first = checked.copy_out_select();
    if (!first) return std::unexpected(std::move(first.error()));
    auto columns = (*first)->columns();
    auto rows =
        std::make_unique<ReadAheadRows>(std::vector<Session*>{&session}, std::vector<std::unique_ptr<Session>>{},
                                        std::vector<std::string>{select}, std::move(columns), options, nullptr);
    rows->start(0, std::move(*first));
    return rows;
  }
  // A table: its statement described first (what comes before the rows answers first, as it
  // would have run first).
  unsigned connections = reading_connections(options);
  auto columns = session.describe(select);
  if (!columns) {
    if (auto stopped = before()) return std::unexpected(std::move(*stopped));
    return std::unexpected(std::move(columns.error()));
  }
  const SnapshotReading& snapshot = snapshot_reading(query);
  bool tid_ranges = false, server_here = false;
  if (auto server = snapshot.server(session, files)) {
    tid_ranges = server->page_ranges;
    const auto seen = server_seen(options, server->processors);
    server_here = seen.here;
    connections = std::min(connections, seen.connections);
  }
  // One snapshot for what comes before the rows and for every range, whether or not the table is
  // cut: the read's own transaction, read-only from its first statement.
  if (server_here) snapshot.one_process_per_statement(session);
  auto ranges = plan_ranges(session, query, connector, early, options, connections, tid_ranges, bool(before_rows));
  const bool ranged = ranges.has_value();
  if (!ranged) {
    snapshot.scan_from_first_page(session);
    ranges.emplace();
    ranges->statements.push_back(select);
  }
  std::vector<Session*> sessions{&session};
  for (auto& s : ranges->extra) sessions.push_back(s.get());
  if (ranged)
    tell(options, [&] {
      return "📊 Reading " + std::to_string(ranges->statements.size()) + " page ranges on " +
             std::to_string(sessions.size()) + " connections";
    });
  // What comes before the rows gets a connection of its own in the snapshot, to count the rows
  // beside their reading; without one, the rows of the snapshot are counted in parts on every
  // connection at once, and the reading starts after that.
  std::unique_ptr<Session> counter = ranged ? std::move(ranges->counter) : nullptr;
  const auto counted =
      ranged && before_rows && !counter ? count_in_parts(sessions, query, ranges->pages) : std::nullopt;
  auto rows =
      std::make_unique<ReadAheadRows>(std::move(sessions), std::move(ranges->extra), std::move(ranges->statements),
                                      std::move(*columns), options, snapshot.end);
  if (auto stopped = before(counted, std::move(counter))) return std::unexpected(std::move(*stopped));
  for (std::size_t i = 1; i < rows->sessions(); ++i) rows->start(i, nullptr);
  auto first = session.copy_out(rows->statement(*rows->first_statement(0)), rows->columns());
  if (!first) return std::unexpected(std::move(first.error()));
  rows->start(0, std::move(*first));
  return rows;
}

}  // namespace kv::database
