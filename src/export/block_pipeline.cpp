/*
 * Passes blocks through three stages, produce, convert and consume, each block being known by the
 * number of the slot it occupies. Producing takes a free slot and runs one block at a time,
 * converting runs in parallel, and consuming takes the blocks in the order they were produced and
 * frees their slots. After a failure the consumer sets `failed`, which stops the producer, while
 * blocks already in flight still pass through to give their slots back.
 */
#include "export/block_pipeline.h"

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace kv::exporter {
namespace {

// Turns an exception into the error string that `f` could have returned itself. Thrown out of a
// filter, it would cancel the whole pipeline, and earlier blocks still in flight might not be
// consumed.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown failure"));
  }
}

// Two slots per thread unless set: 8 threads give 16, one thread gives 2.
std::size_t in_flight_for(const BlockPipelineOptions& options, std::size_t threads) {
  if (options.max_in_flight) return options.max_in_flight;
  return std::max<std::size_t>(2, 2 * threads);
}

std::size_t arena_threads(const BlockPipelineOptions& options) {
  return options.threads ? options.threads : static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
}

}  // namespace

// With neither `threads` nor `max_in_flight` set, the answer depends on the calling arena, so it
// matches the slots of a run only when asked from the same arena.
std::size_t pipeline_slots(const BlockPipelineOptions& options) { return in_flight_for(options, arena_threads(options)); }

std::expected<void, std::string> run_slot_pipeline(const SlotStages& stages, const BlockPipelineOptions& options) {
  const std::size_t slots = pipeline_slots(options);
  // Free slots; a token's slot goes back before the token is released, so one is always free.
  std::mutex free_mu;
  std::vector<std::size_t> free_slots;
  for (std::size_t i = slots; i-- > 0;) free_slots.push_back(i);
  // Needs no lock: a slot belongs to one block at a time, whose conversion ends before its
  // consumption begins.
  std::vector<std::optional<std::string>> convert_failure(slots);
  std::atomic<bool> failed{false};              // a block failed: later blocks are dropped
  bool ended = false;                           // producer only
  std::optional<std::string> produce_failure;  // producer only
  std::optional<std::string> failure;          // consumer only: the first failure in block order

  auto release = [&](std::size_t slot) {
    std::lock_guard lk(free_mu);
    free_slots.push_back(slot);
  };

  auto body = [&] {
    tbb::parallel_pipeline(
        slots,
        tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                            [&](tbb::flow_control& fc) -> std::size_t {
                                              if (ended || failed.load()) {
                                                fc.stop();
                                                return 0;
                                              }
                                              std::size_t slot;
                                              {
                                                std::lock_guard lk(free_mu);
                                                slot = free_slots.back();
                                                free_slots.pop_back();
                                              }
                                              auto more = guarded([&] { return stages.produce(slot); });
                                              if (!more || !*more) {
                                                if (!more) produce_failure = std::move(more.error());
                                                // This token goes no further after the stop, so the
                                                // last stage will not free its slot.
                                                release(slot);
                                                ended = true;
                                                fc.stop();
                                                return 0;
                                              }
                                              return slot;
                                            }) &
            tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel,
                                                       [&](std::size_t slot) {
                                                         convert_failure[slot].reset();
                                                         if (failed.load()) return slot;  // dropped anyway
                                                         auto c = guarded([&] { return stages.convert(slot); });
                                                         if (!c) convert_failure[slot] = std::move(c.error());
                                                         return slot;
                                                       }) &
            tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t slot) {
              if (!failure) {
                if (convert_failure[slot]) {
                  failure = std::move(*convert_failure[slot]);
                } else if (auto c = guarded([&] { return stages.consume(slot); }); !c) {
                  failure = std::move(c.error());
                }
                // Set here and not where a conversion fails: an earlier block might still be
                // waiting for its conversion, would skip it, and would then be consumed
                // unconverted. If block 2 fails while block 1 is converting, block 1 is still
                // converted and consumed first.
                if (failure) failed.store(true);
              }
              release(slot);
            }));
  };
  // A block whose conversion is skipped because `failed` is set can only follow the failing block
  // (the consumer runs in block order), so it would never have been consumed.
  if (options.threads) {
    tbb::task_arena arena(static_cast<int>(options.threads));
    arena.execute(body);
  } else {
    body();
  }
  // A block's failure goes before the producer's, because the producer can only have failed after
  // that block was produced.
  if (failure) return std::unexpected(std::move(*failure));
  if (produce_failure) return std::unexpected(std::move(*produce_failure));
  return {};
}

}  // namespace kv::exporter
