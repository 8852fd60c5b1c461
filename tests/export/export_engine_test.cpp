// The export engine's row loop (`stream_export_rows`) over in-memory sources and the real writers:
// counts, progress cadence, dropped rows, the column plan and derived cells.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "crypto/cell_cipher.h"
#include "export/export_engine.h"
#include "export_test_support.h"
#include "protect/pseudonymiser.h"
#include "support/patience.h"

using namespace kv;
using namespace kv::exporter;
using exporter::fakes::MemorySink;
using exporter::fakes::MemorySource;

namespace {

// Builds one selected column. Both protection flags and the pattern are off unless asked for, so a
// test spells out only what it is about.
records::ColumnConfig col(std::string name, bool pseudo = false, bool anon = false,
                          std::optional<records::AnonPattern> pattern = std::nullopt) {
  records::ColumnConfig c;
  c.name = std::move(name);
  c.should_import = true;
  c.should_pseudonymize = pseudo;
  c.should_anonymize = anon;
  c.anon_pattern = pattern;
  return c;
}

// Thirty-two bytes, the key length AES-256 takes. run() passes this key twice to the pseudonymiser
// and once to the cipher.
const std::vector<std::uint8_t> kKey(32, 7);

// What one pass of the loop left behind. The events and bytes are filled in even when counts holds
// an error, so a test can also check what a refused run wrote.
struct Run {
  std::expected<RowLoopCounts, RowLoopError> counts;
  std::vector<records::ExportProgress> events;
  std::string bytes;
};

// Tests fill this with designated initialisers, which C++ accepts only in declaration order:
// moving a field here breaks the calls that name it beside another.
struct LoopSetup {
  std::vector<records::ColumnConfig> columns;
  bool include_headers = true;
  bool ndjson = false;
  std::optional<records::RowFilter> filter;
  std::optional<std::vector<records::InjectedColumn>> injected;
  std::uint64_t total = 0;
  // Handed to the sink as it stands. With 2 and no header row, the second line of data is the one
  // lost.
  int fail_write = 0;
  // False passes the loop a null cipher, the state of an export without an encryption key.
  bool cipher = true;
};

// Runs the loop once over the given source with a fresh sink. The source belongs to the caller and
// may be used for a second run, while everything else the context points at lives in this function
// until the loop has returned.
Run run(MemorySource& source, const LoopSetup& s) {
  Run out;
  MemorySink sink;
  sink.fail_write = s.fail_write;
  CsvRowWriter csv(sink);
  NdjsonRowWriter nd(sink, std::nullopt);
  // The two writers have different types, so one side is cast to the shared base for the
  // conditional to yield a reference to either.
  RowWriter& w = s.ndjson ? static_cast<RowWriter&>(nd) : csv;
  auto p = protect::build_pseudonymiser(std::span<const std::uint8_t>(kKey), std::span<const std::uint8_t>(kKey));
  auto cipher = crypto::new_aes256_cipher(kKey);
  const std::optional<std::string> locale;
  // The values are positional and must follow the order of the context's fields. The cipher goes
  // in as a pointer into the local above.
  ExportRowContext ctx{source,
                       w,
                       s.columns,
                       s.include_headers,
                       s.filter,
                       p,
                       s.cipher ? &*cipher : nullptr,
                       locale,
                       s.injected,
                       s.total,
                       [&](const records::ExportProgress& e) { out.events.push_back(e); }};
  out.counts = stream_export_rows(ctx);
  out.bytes = sink.bytes;
  return out;
}

std::vector<std::vector<std::string>> numbered_rows(int n) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({std::to_string(i)});
  return rows;
}

// Counts commas, not CSV fields: a quoted comma would be counted too, so it suits only lines
// without one. An empty line gives 1.
std::size_t fields_in(std::string_view line) {
  return static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

}  // namespace

// 250 rows pass the hundred mark twice, at 100 (100 / 250 = 40%) and at 200. The loop sends
// nothing for the last 50 rows.
TEST(RowLoop, ProgressEveryHundredProcessedRows) {
  MemorySource source({"n"}, numbered_rows(250));
  auto r = run(source, {.columns = {col("n")}, .total = 250});
  ASSERT_TRUE(r.counts);
  EXPECT_EQ(r.counts->rows_processed, 250u);
  EXPECT_EQ(r.counts->rows_written, 250u);
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].status, "Processing row 100 of 250");
  EXPECT_DOUBLE_EQ(r.events[0].percentage, 40.0);
  EXPECT_EQ(r.events[1].current_row, 200u);

  // With a total of zero the percentage stays at 0 instead of being divided by it, and the event
  // still goes out when the hundredth row is also the last.
  MemorySource unknown({"n"}, numbered_rows(100));
  auto z = run(unknown, {.columns = {col("n")}, .total = 0});
  ASSERT_EQ(z.events.size(), 1u);
  EXPECT_EQ(z.events[0].status, "Processing row 100 of 0");
  EXPECT_EQ(z.events[0].percentage, 0.0);
}

TEST(RowLoop, DroppedRowsFilteredRowsAndEmptySources) {
  // The failing positions count from zero: 1 and 3 take out the values 2 and 4, which leaves 1, 3
  // and 5. Dropped rows are not among the processed ones, so 3 + 2 makes up the five.
  MemorySource with_errors({"n"}, numbered_rows(5), {1, 3});
  auto r = run(with_errors, {.columns = {col("n")}, .include_headers = false});
  ASSERT_TRUE(r.counts);
  EXPECT_EQ(r.counts->rows_processed, 3u);
  EXPECT_EQ(r.counts->rows_dropped, 2u);
  EXPECT_EQ(r.bytes, "1\n3\n5\n");

  // No number equals "never", so all 150 rows are filtered out. They pass the hundred mark as read
  // rows, yet no event goes out, because progress here follows the rows that got through the
  // filter.
  records::RowFilter none_pass;
  none_pass.enabled = true;
  none_pass.root = records::FilterGroup{};
  none_pass.root->conditions.push_back({"n", records::FilterOperator::Eq, "never", std::nullopt});
  MemorySource filtered({"n"}, numbered_rows(150));
  auto f = run(filtered, {.columns = {col("n")}, .filter = none_pass});
  ASSERT_TRUE(f.counts);
  EXPECT_EQ(f.counts->rows_processed, 0u);
  EXPECT_TRUE(f.events.empty());
  EXPECT_EQ(f.bytes, "n\n");

  MemorySource empty({"n"}, {});
  auto e = run(empty, {.columns = {col("n")}});
  ASSERT_TRUE(e.counts);
  EXPECT_EQ(e.bytes, "n\n");
}

// Daily expansion turns the first source row into three lines, for 1, 2 and 3 January. The second
// write fails, so 2 January is lost and 3 January is not tried, while the line already written
// stays and the loop goes on to the next source row.
TEST(RowLoop, WriteFailureInsideAnExpandedRowDropsTheRestOfIt) {
  records::RowFilter f;
  records::PeriodFilter p;
  p.mode = records::PeriodMode::Range;
  p.start_column = "s";
  p.end_column = "e";
  p.expand_daily = true;
  p.period_start = "2024-01-01";
  p.period_end = "2024-01-31 23:59:59";
  f.period = p;
  MemorySource source({"s", "e"}, {{"2024-01-01", "2024-01-03 12:00:00"}, {"2024-01-05", "2024-01-05 10:00:00"}});
  auto r = run(source, {.columns = {col("s")}, .include_headers = false, .filter = f, .fail_write = 2});
  ASSERT_TRUE(r.counts);
  // Processed and dropped count source rows, written counts output lines: two rows read, one of
  // them cut short, two lines in the file.
  EXPECT_EQ(r.counts->rows_processed, 2u);
  EXPECT_EQ(r.counts->rows_written, 2u);
  EXPECT_EQ(r.counts->rows_dropped, 1u);
  EXPECT_EQ(r.bytes,
            "2024-01-01,2024-01-01T00:00:00,2024-01-01T23:59:59,1\n"
            "2024-01-05,2024-01-05T00:00:00,2024-01-05T10:00:00,1\n");
}

TEST(RowLoop, HeaderAndCellsStayInStep) {
  // A column both pseudonymised and anonymised is written once, as pseudonymised; a column the
  // source lacks that an empty constant fills (as a group member asks for it) exports empty
  // fields. Without the constant the loop refuses the column before any row.
  MemorySource source({"nhs", "name", "region"}, {{"9434765919", " Ann ", "North"}});
  // The absent column stands between two real ones, so a header and row that treated it
  // differently would shift the region values and show up below.
  const std::vector<records::ColumnConfig> columns = {
      col("nhs", true, true, records::AnonPattern::NhsNumber), col("name"),
      col("absent", false, true, records::AnonPattern::Token), col("region")};
  auto refused = run(source, {.columns = columns, .injected = std::vector<records::InjectedColumn>{{"region", "R1"}}});
  ASSERT_FALSE(refused.counts);
  EXPECT_TRUE(refused.counts.error().text.starts_with(R"(Column "absent" is not in the source)"))
      << refused.counts.error().text;
  EXPECT_EQ(refused.bytes, "");
  auto r = run(
      source, {.columns = columns, .injected = std::vector<records::InjectedColumn>{{"region", "R1"}, {"absent", ""}}});
  ASSERT_TRUE(r.counts) << r.counts.error().text;
  const auto nl = r.bytes.find('\n');
  const std::string header = r.bytes.substr(0, nl), row = r.bytes.substr(nl + 1);
  // Plain columns come first, then the fields of each protected column, then the injected ones.
  // The injected "region" meets a source column of that name and becomes region_1.
  EXPECT_EQ(header,
            "name,region,nhs_hash,nhs_encrypted,nhs_anonymized,nhs_valid,nhs_placeholder,absent_hash,absent_anonymized,"
            "region_1");
  EXPECT_EQ(fields_in(header), fields_in(row.substr(0, row.size() - 1)));
  EXPECT_TRUE(row.starts_with(" Ann ,North,")) << row;
  // Read from the end: R1 is region_1, the three empty fields are absent_anonymized, absent_hash
  // and nhs_placeholder, and true is nhs_valid.
  EXPECT_TRUE(row.ends_with(",true,,,,R1\n")) << row;
}

TEST(RowLoop, RenamedInjectedAndPeriodCellsKeepTheirHeaderNamesInNdjson) {
  records::RowFilter f;
  records::PeriodFilter p;
  p.mode = records::PeriodMode::Range;
  p.start_column = "start";
  p.emit_coverage_columns = true;
  // Named like a source column on purpose: the source keeps "start" and the coverage value moves
  // to "start_1".
  p.coverage_start_name = "start";
  p.include_wip = true;  // no end column: only work in progress passes
  p.period_start = "2024-01-01";
  p.period_end = "2024-01-31";
  f.period = p;
  MemorySource source({"region", "start"}, {{"North", "2024-01-10"}});
  auto r = run(source, {.columns = {col("region"), col("start")},
                        .ndjson = true,
                        .filter = f,
                        .injected = std::vector<records::InjectedColumn>{{"region", "R1"}}});
  ASSERT_TRUE(r.counts);
  // Keys come out in alphabetical order, not column order. With no end column, coverage_end takes
  // the end of the period.
  EXPECT_EQ(r.bytes, R"({"coverage_end":"2024-01-31T00:00:00","region":"North","region_1":"R1","start":"2024-01-10",)"
                     R"("start_1":"2024-01-10T00:00:00"})"
                     "\n");
}

// A missing cipher ends the whole loop with an error, where a failed write costs only its row:
// going on would leave encrypted values out of the file.
TEST(RowLoop, ProtectionFailureEndsTheLoop) {
  MemorySource source({"nhs"}, {{""}, {"9434765919"}, {"x"}});
  auto r = run(source, {.columns = {col("nhs", true, false, records::AnonPattern::NhsNumber)}, .cipher = false});
  ASSERT_FALSE(r.counts);
  EXPECT_EQ(r.counts.error().text,
            "Encryption is required but not configured. Cannot generate encrypted value without a valid encryption "
            "key.");
}

namespace {

// A total counted beside the rows, answered when the test says, on the test's thread (as a count's
// own thread would); what it was last asked to call on its answer is kept.
class HeldCount final : public LateTotal {
 public:
  bool settled() const override { return answered_; }
  // Blocks the caller until answer() is called. The wait is bounded and its result ignored, so a
  // broken test ends with failures instead of hanging.
  std::expected<std::uint64_t, ExportError> settle() override {
    (void)test::eventually([this] { return answered_.load(); }, std::chrono::seconds(60));
    return 250;
  }
  // Replaces the callback, and an empty function removes it. Nothing is called for an answer
  // already given: settled() tells of that.
  void on_answer(std::function<void()> answered) override {
    std::lock_guard lock(mu_);
    on_answer_ = std::move(answered);
  }
  // The flag is set before the callback runs, so a callback that asks settled() sees true. The
  // callback runs under the mutex, so it must not call on_answer() or told(), which would lock it
  // again.
  void answer() {
    answered_ = true;
    std::lock_guard lock(mu_);
    if (on_answer_) on_answer_();
  }
  bool told() {
    std::lock_guard lock(mu_);
    return static_cast<bool>(on_answer_);
  }

 private:
  std::atomic<bool> answered_{false};
  std::mutex mu_;
  std::function<void()> on_answer_;
};

// Rows whose reading stops after the first 200 until the test lets it go (a network gone quiet).
class StallingSource final : public RowSource {
 public:
  explicit StallingSource(std::vector<std::vector<std::string>> rows) : inner_({"n"}, std::move(rows)) {}
  std::span<const std::string> header_texts() const override { return inner_.header_texts(); }
  // The check comes before the read, so the first 200 rows are handed over and the next call
  // waits. Once let_go is set it stays set, and later reads pass straight through.
  std::expected<bool, std::string> read(SourceBlock& block, std::size_t max_rows) override {
    if (given_ >= 200) {
      stalled = true;
      (void)test::eventually([this] { return let_go.load(); }, std::chrono::seconds(60));
    }
    auto more = inner_.read(block, max_rows);
    given_ += block.rows.count;
    return more;
  }
  // Atomic because two threads share them: the reading thread raises stalled, the test raises
  // let_go.
  std::atomic<bool> stalled{false}, let_go{false};

 private:
  MemorySource inner_;
  std::size_t given_ = 0;
};

}  // namespace

// The progress held back while the total is counted beside the rows goes out once the count
// answers, though the rows have stopped coming meanwhile: not only with the rows' next progress.
TEST(RowLoop, ProgressHeldForALateTotalGoesOutOnItsAnswerWhileTheRowsHaveStopped) {
  StallingSource source(numbered_rows(250));
  HeldCount count;
  MemorySink sink;
  CsvRowWriter csv(sink);
  auto p = protect::build_pseudonymiser(std::span<const std::uint8_t>(kKey), std::span<const std::uint8_t>(kKey));
  const std::optional<std::string> locale;
  const std::optional<records::RowFilter> no_filter;
  const std::optional<std::vector<records::InjectedColumn>> no_injected;
  const std::vector<records::ColumnConfig> columns = {col("n")};
  std::mutex events_mu;
  std::vector<std::string> events;
  ExportRowContext ctx{
      source, csv, columns, true, no_filter, p, nullptr, locale, no_injected, 0, [&](const records::ExportProgress& e) {
        std::lock_guard lock(events_mu);
        events.push_back(e.status);
      }};
  // Four blocks of 50 make exactly the 200 rows given before the stall, so both hundred marks have
  // been passed when the fifth read waits.
  ctx.block_rows = 50;
  ctx.threads = 1;                               // each block consumed before the next is read
  ctx.rules.commit = RowRules::Commit::ByBlock;  // as a database's rows are
  ctx.rules.progress.every = ProgressRule::Every::SourceRows;
  ctx.out = &sink;
  ctx.late_total = &count;
  // Starts as an error, so the assertion below cannot pass on a value the loop did not set. It is
  // read only after the join.
  std::expected<RowLoopCounts, RowLoopError> counts = std::unexpected(RowLoopError{});
  std::thread loop([&] { counts = stream_export_rows(ctx); });
  // The loop must have stopped at the stall before the events are looked at: an empty list any
  // earlier would prove nothing about holding back.
  const bool stalled = test::eventually([&] { return source.stalled.load(); });
  std::vector<std::string> held;
  {
    std::lock_guard lock(events_mu);
    held = events;
  }
  count.answer();
  // The source is still stalled here, so events that arrive now can only come from the answer, not
  // from further rows.
  const bool out = test::eventually([&] {
    std::lock_guard lock(events_mu);
    return events.size() >= 2;
  });
  // Released and joined before the first ASSERT: returning from the test with the thread still
  // joinable would end the whole process.
  source.let_go = true;
  loop.join();
  EXPECT_TRUE(stalled);
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(out) << "what was held back waited for rows that did not come";
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->rows_written, 250u);
  EXPECT_EQ(events, (std::vector<std::string>{"Processing row 100 of 250", "Processing row 200 of 250"}));
  EXPECT_FALSE(count.told());  // nothing is left to call once the rows are done
}
