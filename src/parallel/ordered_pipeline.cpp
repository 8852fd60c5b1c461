#include "parallel/ordered_pipeline.h"

#include <tbb/parallel_pipeline.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

#include "parallel/handover.h"
#include "parallel/pool.h"

namespace kv::parallel {
namespace {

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

}  // namespace

std::size_t pipeline_slots(const BlockPipelineOptions& options) {
  if (options.max_in_flight) return options.max_in_flight;
  return threads_for(options.threads) + 2;
}

std::expected<void, std::string> run_slot_pipeline(const SlotStages& stages, const BlockPipelineOptions& options) {
  const std::size_t slots = pipeline_slots(options);
  // Free slots; a token's slot goes back before the token is released, so one is always free.
  std::mutex free_mu;
  std::vector<std::size_t> free_slots;
  for (std::size_t i = slots; i-- > 0;) free_slots.push_back(i);
  std::vector<std::optional<std::string>> step_failure(slots);  // a block's first failed step
  std::atomic<bool> failed{false};              // a block failed: later blocks are dropped
  bool ended = false;                           // producer only
  std::optional<std::string> produce_failure;  // producer only
  std::optional<std::string> failure;          // consumer only: the first failure in block order

  auto release = [&](std::size_t slot) {
    std::lock_guard lk(free_mu);
    free_slots.push_back(slot);
  };
  // A step of a block that failed before, or that follows a failed block (which is never
  // consumed, since the consumer runs in block order), is skipped. A block goes from step to step
  // through its slot; a step that runs one block at a time also follows its previous call.
  auto step = [&](const SlotStages::Stage& stage, bool serial) {
    return [&, serial](std::size_t slot) {
      taken_over(&step_failure[slot]);
      if (serial) taken_over(&stage);
      if (!step_failure[slot] && !failed.load())
        if (auto r = guarded([&] { return stage(slot); }); !r) step_failure[slot] = std::move(r.error());
      if (serial) handed_over(&stage);
      handed_over(&step_failure[slot]);
      return slot;
    };
  };

  auto body = [&] {
    using tbb::filter_mode;
    tbb::filter<void, std::size_t> head =
        tbb::make_filter<void, std::size_t>(filter_mode::serial_in_order,
                                            [&](tbb::flow_control& fc) -> std::size_t {
                                              taken_over(&ended);
                                              struct Handed {
                                                const void* at;
                                                ~Handed() { handed_over(at); }
                                              } handed{&ended};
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
                                                release(slot);
                                                ended = true;
                                                fc.stop();
                                                return 0;
                                              }
                                              taken_over(&step_failure[slot]);
                                              step_failure[slot].reset();
                                              handed_over(&step_failure[slot]);
                                              return slot;
                                            }) &
        tbb::make_filter<std::size_t, std::size_t>(filter_mode::parallel, step(stages.convert, false));
    if (stages.place) head = head & tbb::make_filter<std::size_t, std::size_t>(filter_mode::serial_in_order, step(stages.place, true));
    if (stages.finish) head = head & tbb::make_filter<std::size_t, std::size_t>(filter_mode::serial_out_of_order, step(stages.finish, true));
    tbb::parallel_pipeline(slots, head & tbb::make_filter<std::size_t, void>(filter_mode::serial_in_order, [&](std::size_t slot) {
                                    taken_over(&step_failure[slot]);
                                    taken_over(&failure);
                                    if (!failure) {
                                      if (step_failure[slot]) {
                                        failure = std::move(*step_failure[slot]);
                                      } else if (auto c = guarded([&] { return stages.consume(slot); }); !c) {
                                        failure = std::move(c.error());
                                      }
                                      if (failure) failed.store(true);
                                    }
                                    release(slot);
                                    handed_over(&failure);
                                  }));
  };
  handed_over(&ended);  // what the caller set up, to the producer and from it to every stage
  run_on_pool(options.threads, body);
  taken_over(&ended);
  taken_over(&failure);
  if (failure) return std::unexpected(std::move(*failure));
  if (produce_failure) return std::unexpected(std::move(*produce_failure));
  return {};
}

}  // namespace kv::parallel
