#include "database/timed_count.h"

#include <optional>
#include <utility>

#include "database/bounded_job.h"
#include "database/engine_operations.h"
#include "database/row_cells.h"

namespace kv::database {

namespace {

// The count on its session; `stop` tells it whether it was given up.
std::expected<std::uint64_t, CommandError> count_on(Session& s, SourceQuery q, std::uint64_t limit_ms, JobStop& stop) {
  const EngineWording& w = q.wording();
  auto fail = [&](std::string text, std::string_view stage) {
    return std::unexpected(CommandError{std::move(text), stage, stage == kStageCheck ? std::string() : s.error_code()});
  };
  const Engine engine = q.engine();
  const bool alone = use_wording(q.use()).count_alone;
  auto bound = std::move(q).bind(s);
  if (!bound) return std::unexpected(std::move(bound.error().failure));
  if (alone)
    if (auto r = set_statement_limit(s, limit_ms); !r)
      return fail(std::string(w.count_failed) + r.error(), kStageQuery);
  // The count's session is its own (an export's count beside its rows too): it reads inside the
  // read-only transaction, as every read does.
  auto begun = std::move(*bound).begin();
  if (!begun) return std::unexpected(std::move(begun.error()));
  if (!stop.arm(s)) return fail("abandoned", kStageLimit);
  std::optional<CheckedSource> read;  // its transaction ends after the stop is disarmed
  auto result = [&]() -> std::expected<std::uint64_t, CommandError> {
    auto checked = std::move(*begun).check();
    if (!checked) return std::unexpected(std::move(checked.error().failure));
    read.emplace(std::move(*checked));
    return read_count(*read);
  }();
  auto canceller = stop.disarm();
  if (const auto stop_failed = engine_operations(engine).stops.failed_count; canceller && !result && stop_failed)
    stop_failed(std::move(canceller));  // the statement failed while the guard was armed
  return result;
}

}  // namespace

std::expected<std::uint64_t, CommandError> read_count(const CheckedSource& read) {
  Session& s = read.session();
  const SourceQuery& q = read.query();
  const EngineWording& w = q.wording();
  auto fail = [&](const std::string& text, std::string_view stage) {
    return std::unexpected(CommandError{std::string(w.count_failed) + text, stage, s.error_code()});
  };
  auto rows = read.run_count();
  if (!rows) return fail(q.failure_text(rows.error()), kStageQuery);
  RowBlock block;
  auto n = (*rows)->fetch(block, 1);
  if (!n) return fail(n.error(), kStageRead);
  if (*n == 0 || (*rows)->columns().empty()) {
    if (w.count_needs_row) return fail("the query returned no rows", kStageRead);
    return 0;
  }
  auto v = cell_int64(q.engine(), (*rows)->columns()[0], block.cell(0, 0));
  std::expected<std::uint64_t, CommandError> result = v && *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
  if (!v && w.count_needs_integer) result = fail("the count is not an integer", kStageRead);
  // Read the result to its end, so that the finished statement needs no stopping; a statement
  // that fails after the count's row fails the count.
  if (auto end = read_to_end(**rows); !end) return fail(end.error(), kStageRead);
  return result;
}

CountOutcome count_on_own_connection(const SourceQuery& query, std::shared_ptr<Connector> connector,
                                     std::chrono::milliseconds limit, const CancelToken* cancel) {
  // A count that serves another statement connects before its limit starts.
  std::shared_ptr<Session> session;
  if (!use_wording(query.use()).count_alone) {
    auto opened = open_source(query.config(), *connector, query.use());
    if (!opened) return {CountOutcome::Failed, 0, std::move(opened.error())};
    session = std::move(*opened);
  }
  const auto limit_ms = static_cast<std::uint64_t>(limit.count());
  // The job owns what it uses (the query, a share of the connector and the session): an
  // abandoned count goes on after this call has returned.
  auto work = [query, limit_ms, connector = std::move(connector),
               session = std::move(session)](JobStop& stop) mutable -> std::expected<std::uint64_t, CommandError> {
    if (!session) {
      auto opened = open_source(query.config(), *connector, query.use());
      if (!opened) return std::unexpected(std::move(opened.error()));
      session = std::move(*opened);
    }
    auto r = count_on(*session, query, limit_ms, stop);
    session.reset();
    return r;
  };
  auto [end, r] = run_bounded<std::uint64_t>(std::move(work), "count", limit, cancel);
  if (end == JobEnd::Cancelled) return {CountOutcome::Cancelled, 0, {}};
  if (end == JobEnd::TimedOut) return {CountOutcome::TimedOut, 0, {}};
  if (*r) return {CountOutcome::Counted, **r, {}};
  return {CountOutcome::Failed, 0, std::move(r->error())};
}

}  // namespace kv::database
