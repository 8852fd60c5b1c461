// The interface every export reads its rows through, whatever the source (a CSV file, a
// worksheet range, a database table or query). The engine's pipeline asks for blocks: `read`
// takes the next rows off the source in the source's own form, `decode` turns a block into texts.
// Threads: `read` is called by the pipeline's producer, one call at a time, in source order;
// `decode` by the pool's threads, at the same time on different blocks (so a source keeps what
// `decode` needs read-only); `settle` by the consumer, one call at a time, in source order;
// `header_texts` by any of them once the source is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::exporter {

// One block of source rows as texts, in source order. A pipeline slot keeps it from block to
// block, so its buffers are reused. A source either fills `rows` (each row its own texts) or keeps
// the texts in its own block and gives their views in `fields` and `starts` at once.
struct SourceRows {
  std::vector<std::vector<std::string>> rows;  // the first `count` are this block's (unless viewed at once)
  std::size_t count = 0;
  // Every field of the block as one run of views: row i is fields[starts[i] .. starts[i + 1]).
  // Empty until `view_rows` or the source fills it.
  std::vector<std::string_view> fields;
  std::vector<std::size_t> starts;
  // Records that could not be read and were passed over, each before the row at its position.
  std::vector<std::pair<std::size_t, std::string>> skipped;
  // A record that could not be read and ends the source, after this block's rows.
  std::optional<std::string> failure;
  // Set by `decode` when the block closed early (its texts passed the source's budget): the
  // block's later rows follow in a further part, decoded from the same block once these rows
  // are written.
  bool more = false;

  void clear() {
    count = 0;
    more = false;
    fields.clear();
    starts.clear();
    skipped.clear();
    failure.reset();
  }
  // Views of the first `count` of `rows`, unless the source gave its views already.
  void view_rows();
  std::span<const std::string_view> row(std::size_t i) const {
    return {fields.data() + starts[i], starts[i + 1] - starts[i]};
  }
};

// One pipeline slot's block: what `read` took off the source, kept by the source in its own form
// (a type derived from this one, made by `new_block`), and the texts `decode` made of it.
class SourceBlock {
 public:
  virtual ~SourceBlock() = default;
  SourceRows rows;
};

// How an export's warning speaks of the fields it left out past a source's header.
struct PastHeaderWording {
  std::string_view whose = "the file's";  // "... past the file's first 2 columns"
  std::string_view advice =
      "The source's editor lists only the columns of the records its preview read, and these fields lie in records "
      "past them: give the file a header row that names every field (its editor then lists each of them to export), "
      "then export again.";
  // The records whose fields past the header the source's editor lists as columns: a column one
  // of the source's first `listed_records` records reaches (a CSV file's preview reads its first
  // 1,000) is offered there under the name `name_past_header` gives it, so fields left out in it
  // were left unticked. 0: the warning speaks of every such column with `advice`.
  std::uint64_t listed_records = 0;
};

class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual std::span<const std::string> header_texts() const = 0;
  // The position of a field past the header that `name` stands for (a file's records may be wider
  // than its header), or none; looked up for the names the header does not hold.
  virtual std::optional<std::size_t> position_past_header(std::string_view name) const {
    (void)name;
    return std::nullopt;
  }
  // The name of the field at `position` past the header, as `position_past_header` reads it; none
  // from a source whose rows never reach past their header (a CSV file's records may, and a
  // sheet's columns kept for values below its top rows). The export counts the fields of such a
  // source that it leaves out, and says so in its result.
  virtual std::optional<std::string> name_past_header(std::size_t position) const {
    (void)position;
    return std::nullopt;
  }
  virtual PastHeaderWording past_header_wording() const { return {}; }
  // How many columns the source's preview lists, its header's first: a sheet's also those past it
  // (named by `name_past_header`), which a refusal lists with them; a source whose fields past the
  // header only its records show lists its header's.
  virtual std::size_t listed_columns() const { return header_texts().size(); }
  virtual std::unique_ptr<SourceBlock> new_block() const { return std::make_unique<SourceBlock>(); }
  // The next rows, at most `max_rows` of them, into `block` (whose last contents it replaces):
  // true when the block holds rows or records that could not be read, false at the end; a
  // failure ends the export after the blocks read before it.
  virtual std::expected<bool, std::string> read(SourceBlock& block, std::size_t max_rows) = 0;
  // The block's rows as texts, into `block.rows`; nothing to do where `read` gave texts. A
  // source whose texts may far outgrow what it reads gives them in parts (`SourceRows::more`):
  // `decode` is then called again on the same block for each further part.
  virtual void decode(SourceBlock& block) const { (void)block; }
  // Called by the pipeline's consumer, in source order, on each decoded block before its rows are
  // written: true when the block's rows were read again (a source whose blocks are cut before it
  // knows where its records end mends them here), so they must be converted again.
  virtual bool settle(SourceBlock& block) {
    (void)block;
    return false;
  }
  // Called by the pipeline's consumer, in source order, once a decoded part's rows are written
  // (`block.rows.more` false: the block's last). A source that holds back blocks whose turn has
  // not come learns here that the next block's has.
  virtual void written(const SourceBlock& block) { (void)block; }
};

}  // namespace kv::exporter
