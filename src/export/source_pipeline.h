// A row source feeding the ordered block pipeline of src/parallel: the source's blocks read in
// order by the producer, decoded and converted on the CPU pool, mended in order where the source
// cut a block inside a record (and converted again), then placed, finished and consumed; a block
// the source decodes in parts goes through these steps once per part. The one
// glue under the export's row loop and the decryption's rewrite.
// Threads: as `parallel::run_block_pipeline`; the source is used as row_source.h says.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "export/row_source.h"
#include "parallel/ordered_pipeline.h"

namespace kv::exporter {

template <class Output>
struct SourceStages {
  // On the pool: what a block's rows become. Called again, in order, on a block the source mends.
  std::function<void(const SourceRows&, Output&)> convert;
  // Optional, in block order, once the block is mended.
  std::function<std::expected<void, std::string>(const SourceRows&, Output&)> place;
  // Optional, on the pool after `place`, one block at a time.
  std::function<std::expected<void, std::string>(Output&)> finish;
  // In block order (the block is mended first where there is no `place`).
  std::function<std::expected<void, std::string>(const SourceRows&, Output&)> consume;
};

template <class Output>
std::expected<void, std::string> run_source_pipeline(RowSource& source, std::size_t block_rows,
                                                     const SourceStages<Output>& stages,
                                                     const parallel::BlockPipelineOptions& options) {
  // A pipeline slot's block of source rows, made by the source on first use.
  struct Slot {
    std::unique_ptr<SourceBlock> block;
  };
  // A block cut inside a record is read again by the first step that runs in order.
  auto mend = [&](Slot& b, Output& c) {
    if (source.settle(*b.block)) {
      b.block->rows.view_rows();
      stages.convert(b.block->rows, c);
    }
  };
  parallel::BlockStages<Slot, Output> s;
  s.produce = [&](Slot& b) {
    if (!b.block) b.block = source.new_block();
    return source.read(*b.block, block_rows);
  };
  s.convert = [&](const Slot& b, Output& c) -> std::expected<void, std::string> {
    source.decode(*b.block);
    b.block->rows.view_rows();
    stages.convert(b.block->rows, c);
    return {};
  };
  if (stages.place)
    s.place = [&](Slot& b, Output& c) {
      mend(b, c);
      return stages.place(b.block->rows, c);
    };
  s.more = [](const Slot& b) { return b.block->rows.more; };
  if (stages.finish) s.finish = [&](Slot&, Output& c) { return stages.finish(c); };
  s.consume = [&](Slot& b, Output& c) {
    if (!stages.place) mend(b, c);
    auto r = stages.consume(b.block->rows, c);
    source.written(*b.block);
    return r;
  };
  return parallel::run_block_pipeline(s, options);
}

}  // namespace kv::exporter
