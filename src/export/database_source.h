// The export of a database table or custom query: its checks and events before the keys are set
// up, where its rows are counted, and its rows as the export reads them: blocks fetched from the
// session's running statement by the pipeline's producer, their cells turned into texts on the
// pool. Blocks end at each multiple of the progress cadence, so that the progress events count
// exactly the source rows read whatever the block size. The source owns the session, the
// statement's rows and the read-only transaction of a custom query (ended before the session
// closes). Threads: as RowSource.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/session.h"
#include "database/source_query.h"
#include "export/row_source.h"
#include "export/source_setup.h"

namespace kv::exporter {

std::unique_ptr<SourceSetup> database_setup(const DatabaseSource& source, const ExportRequest& request,
                                            const services::View& services, const ExportTuning& tuning,
                                            const ProgressSink& progress);

class DatabaseRowSource final : public RowSource {
 public:
  // `rows` is the running statement of `read` on `session`; `progress_rows` the cadence.
  DatabaseRowSource(std::unique_ptr<database::Session> session, database::CheckedSource read,
                    std::unique_ptr<database::Rows> rows, std::uint64_t progress_rows);
  ~DatabaseRowSource() override;

  // The source's own names of the columns, by position (a custom query's as the server described
  // it, repeated names and all): the export finds each chosen column by them made unique.
  std::span<const std::string> header_texts() const override { return names_; }
  std::unique_ptr<SourceBlock> new_block() const override;
  // A failed fetch ends the export, worded for the use ("Stream error: …").
  std::expected<bool, std::string> read(SourceBlock& block, std::size_t max_rows) override;
  // A cell that cannot be written exactly ends the source after the rows before it. An empty text
  // that is not NULL is given as the empty value of output_cells.h, so that it is told from NULL.
  void decode(SourceBlock& block) const override;
  // Called (on the producer's thread) when the first row has been read.
  void on_first_row(std::function<void()> f) { first_row_ = std::move(f); }

 private:
  std::unique_ptr<database::Session> session_;
  database::CheckedSource checked_;       // its transaction ends before the session closes
  std::unique_ptr<database::Rows> rows_;  // none once read to the end
  std::vector<database::Column> columns_;
  std::vector<std::string> names_;
  std::uint64_t progress_rows_;
  std::uint64_t read_ = 0;
  std::function<void()> first_row_;
};

}  // namespace kv::exporter
