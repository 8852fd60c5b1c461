// The ordered pipeline on the CPU pool: one producer fills blocks in order; each block is then
// converted on the pool (several at once), optionally given its place in order and finished on the
// pool again (the export writes a block where it belongs in the output once the blocks before it
// have told their sizes), and handed to the consumer one at a time, in the order the blocks were
// produced. A block goes through its steps whole or not at all: the first failure (of the
// producer, a step or the consumer) stops the pipeline, no later block is consumed, and the
// failure reported is the first in block order. At most `max_in_flight` blocks exist at once, so
// memory is bounded by the block size whatever the length of the stream; their storage is reused
// from block to block. A block may go through its steps in several parts (`more`): each part is
// converted, placed, finished and consumed in turn, in the block's place in the order, so that a
// block whose conversion would hold too much at once holds one part at a time.
//
// Threads: `run_block_pipeline` blocks its caller until the pipeline has ended. The producer,
// `place` and the consumer are each called by one thread at a time (not always the same thread,
// nor the caller's); `convert` runs concurrently on the pool, each call on its own block. `finish`
// runs on the pool one block at a time, in whichever order the blocks reach it: a file takes one
// write at a time (the system holds concurrent writers to it in turn), and a thread that finds
// `finish` busy goes on with other blocks instead of waiting. The pipeline runs on the caller and
// up to `threads` - 1 of the pool's threads, asked for as steps wait; one that finds no step it may
// run sleeps until a step ends, rather than spinning in the pool, and a pool thread idle for a
// while goes back to the pool for work beside the pipeline.
// No step may wait for other work of the CPU pool: while the pipeline runs, its caller sleeps
// instead of serving the pool, and its pool threads serve only the pipeline until they go back, so
// on a machine of few cores such a wait can find no thread left to run what it waits for.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace kv::parallel {

struct BlockPipelineOptions {
  // Blocks produced but not yet consumed; 0: one per thread, plus one being produced and one
  // being consumed.
  std::size_t max_in_flight = 0;
  // Threads working on blocks; 0: the process's pool (pool.h).
  unsigned threads = 0;
};

// The pipeline over numbered slots (0 .. slots-1), for callers that keep their own storage.
// `produce(slot)` fills the slot with the next block: true, false at the end of the stream, or a
// failure. The other stages work on a filled slot; `place` and `finish` may be left empty. A slot
// is reused only after its block was consumed or dropped. Exceptions thrown by a stage become its
// failure text.
struct SlotStages {
  using Stage = std::function<std::expected<void, std::string>(std::size_t slot)>;
  std::function<std::expected<bool, std::string>(std::size_t slot)> produce;
  Stage convert;  // on the pool
  Stage place;    // in block order, after `convert`
  Stage finish;   // on the pool, one block at a time in any order, after `place`
  Stage consume;  // in block order
  // Optional, right after a `convert` that succeeded, on the same thread: true when the block
  // goes on in a further part. Once this part is consumed the slot is converted, placed, finished
  // and consumed again (no later block is placed or consumed before its last part).
  std::function<bool(std::size_t slot)> more;
};
std::expected<void, std::string> run_slot_pipeline(const SlotStages& stages, const BlockPipelineOptions& options = {});

// The number of slots a pipeline with these options uses.
std::size_t pipeline_slots(const BlockPipelineOptions& options);

// Typed form: each slot holds a `Block` (what the producer fills) and an `Output` (what the
// conversion makes of it). Both are default-constructed once per slot and reused, so clear them
// in `produce` and `convert` rather than relying on them being fresh.
template <class Block, class Output>
struct BlockStages {
  std::function<std::expected<bool, std::string>(Block&)> produce;
  std::function<std::expected<void, std::string>(const Block&, Output&)> convert;
  std::function<std::expected<void, std::string>(Block&, Output&)> place;   // optional
  std::function<std::expected<void, std::string>(Block&, Output&)> finish;  // optional
  std::function<std::expected<void, std::string>(Block&, Output&)> consume;
  std::function<bool(const Block&)> more;  // optional: as SlotStages::more
};

template <class Block, class Output>
std::expected<void, std::string> run_block_pipeline(const BlockStages<Block, Output>& stages,
                                                    const BlockPipelineOptions& options = {}) {
  struct Slot {
    Block block{};
    Output output{};
  };
  std::vector<Slot> slots(pipeline_slots(options));
  SlotStages s;
  s.produce = [&](std::size_t i) { return stages.produce(slots[i].block); };
  s.convert = [&](std::size_t i) { return stages.convert(slots[i].block, slots[i].output); };
  if (stages.place) s.place = [&](std::size_t i) { return stages.place(slots[i].block, slots[i].output); };
  if (stages.finish) s.finish = [&](std::size_t i) { return stages.finish(slots[i].block, slots[i].output); };
  s.consume = [&](std::size_t i) { return stages.consume(slots[i].block, slots[i].output); };
  if (stages.more) s.more = [&](std::size_t i) { return stages.more(slots[i].block); };
  return run_slot_pipeline(s, options);
}

}  // namespace kv::parallel
