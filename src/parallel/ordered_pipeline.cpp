#include "parallel/ordered_pipeline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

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

// One run of the pipeline. Each of its threads runs `work`: it takes the most advanced step that
// may run now (consume, place, finish, produce, convert, in that order), runs it outside the lock
// and takes the next; with nothing to take it sleeps on the condition until a step ends, so an
// idle thread costs nothing while the others are busy. Every step that may run is run by a thread that is
// not waiting, so the pipeline never waits on a sleeping thread. The caller's thread stays to the
// end; a helper from the pool that has found nothing to do for a while goes back to the pool, for
// other work there, and the pipeline asks the pool for helpers again when steps are waiting.
class Run {
 public:
  // `spawn` hands one more helper (a thread that runs `work(false)`) to the pool; false when the
  // pool has no thread for it (the caller's thread then runs every step).
  Run(const SlotStages& stages, std::size_t slots, unsigned helpers, std::function<bool()> spawn)
      : stages_(stages),
        slots_(slots),
        step_failure_(slots),
        more_(slots, 0),
        max_helpers_(helpers),
        spawn_(std::move(spawn)) {
    for (std::size_t i = slots; i-- > 0;) free_.push_back(i);
  }

  // The loop of the caller (`caller`) or of a helper.
  void work(bool caller) {
    std::unique_lock lk(mu_);
    for (;;) {
      if (done()) {
        if (!caller) --helpers_;
        cv_.notify_all();
        return;
      }
      std::size_t slot = 0;
      const Step step = take(slot);
      if (step == Step::None) {
        ++waiting_;
        if (caller) {
          cv_.wait(lk);
        } else if (cv_.wait_for(lk, kHelperIdle) == std::cv_status::timeout && take_would_find() == false) {
          --waiting_;
          --helpers_;
          return;
        }
        --waiting_;
        continue;
      }
      lk.unlock();
      if (step == Step::Produce) {
        const bool more = produce(slot);
        lk.lock();
        producing_ = false;
        if (more) {
          Slot& s = slots_[slot];
          s.seq = produced_++;
          ++in_flight_;
          s.next = Step::Convert;
          // The producer's steps are the one chain no other thread can shorten: where another
          // block may be produced at once and another thread can convert this one, the
          // conversion is handed over and this thread produces on. Else the block goes on to its
          // conversion here, while its text is still warm.
          if (!free_.empty() && !no_more_blocks() && (waiting_ > 0 || (helpers_ < max_helpers_ && !refused_))) {
            s.busy = false;
            wake(true);
            continue;
          }
          s.busy = true;
          wake(false);
          lk.unlock();
          run_step(Step::Convert, slot);
          lk.lock();
          advance(slot, Step::Convert);
        } else {
          free_.push_back(slot);
          ended_ = true;
        }
      } else if (step == Step::Consume) {
        consume(slot);
        lk.lock();
        consuming_ = false;
        if (more_[slot] && !failed_.load()) {
          // The block's next part: converted again in the block's place.
          slots_[slot].busy = false;
          slots_[slot].next = Step::Convert;
        } else {
          // A block that ends early (a failure) held its place in the order: the later blocks
          // go through their steps, skipped, as after any failure.
          if (more_[slot] && stages_.place) ++next_place_;
          more_[slot] = 0;
          ++next_consume_;
          --in_flight_;
          slots_[slot] = Slot{};
          free_.push_back(slot);
        }
      } else {
        run_step(step, slot);
        lk.lock();
        advance(slot, step);
      }
      wake(true);
    }
  }

  std::expected<void, std::string> outcome() {
    if (failure_) return std::unexpected(std::move(*failure_));
    if (produce_failure_) return std::unexpected(std::move(*produce_failure_));
    return {};
  }

 private:
  enum class Step : std::uint8_t { None, Produce, Convert, Place, Finish, Consume };
  // How long a helper waits for a step before it goes back to the pool.
  static constexpr std::chrono::milliseconds kHelperIdle{100};
  struct Slot {
    std::uint64_t seq = 0;
    Step next = Step::None;  // the step the block waits for (None: the slot is free or being filled)
    bool busy = false;       // a step of it is running
  };

  bool no_more_blocks() const { return ended_ || failed_.load(); }
  bool done() const { return no_more_blocks() && !producing_ && in_flight_ == 0; }

  // The step after `step` that the stages have.
  Step after(Step step) const {
    if (step == Step::Convert && stages_.place) return Step::Place;
    if ((step == Step::Convert || step == Step::Place) && stages_.finish) return Step::Finish;
    return Step::Consume;
  }

  // The block waiting for `step` that may take it now: in block order for the ordered steps,
  // else the oldest one. Returns the slot count when there is none.
  std::size_t waiting_for(Step step) const {
    std::size_t best = slots_.size();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      const Slot& s = slots_[i];
      if (s.busy || s.next != step) continue;
      if (step == Step::Consume || step == Step::Place) {
        if (s.seq == (step == Step::Consume ? next_consume_ : next_place_)) return i;
        continue;
      }
      if (best == slots_.size() || s.seq < slots_[best].seq) best = i;
    }
    return best;
  }

  // Takes the next step that may run (under the lock), marking it taken.
  Step take(std::size_t& slot) {
    auto claim = [&](Step step, bool& serial) {
      if (serial) return false;
      const std::size_t i = waiting_for(step);
      if (i == slots_.size()) return false;
      serial = step != Step::Convert;
      slots_[i].busy = true;
      slot = i;
      return true;
    };
    bool parallel_step = false;
    if (claim(Step::Consume, consuming_)) return Step::Consume;
    if (stages_.place && claim(Step::Place, placing_)) return Step::Place;
    if (stages_.finish && claim(Step::Finish, finishing_)) return Step::Finish;
    if (!producing_ && !no_more_blocks() && !free_.empty()) {
      producing_ = true;
      slot = free_.back();
      free_.pop_back();
      return Step::Produce;
    }
    if (claim(Step::Convert, parallel_step)) return Step::Convert;
    return Step::None;
  }

  // How many steps could be taken now.
  int ready_steps() const {
    int ready = 0;
    if (!producing_ && !no_more_blocks() && !free_.empty()) ++ready;
    for (const Slot& s : slots_)
      if (!s.busy && s.next == Step::Convert) ++ready;
    if (!consuming_ && waiting_for(Step::Consume) != slots_.size()) ++ready;
    if (stages_.place && !placing_ && waiting_for(Step::Place) != slots_.size()) ++ready;
    if (stages_.finish && !finishing_ && waiting_for(Step::Finish) != slots_.size()) ++ready;
    return ready;
  }
  bool take_would_find() const { return done() || ready_steps() > 0; }

  // As many sleeping threads are woken as steps could be taken now, but for the one this thread
  // takes itself next when `self_takes`; steps beyond the sleepers ask the pool for helpers.
  void wake(bool self_takes) {
    int ready = ready_steps();
    if (self_takes && ready > 0) --ready;
    for (int more = ready - waiting_; more > 0 && helpers_ < max_helpers_ && !refused_ && !done(); --more) {
      if (!spawn_())
        refused_ = true;  // the run goes on with the threads it has
      else
        ++helpers_;
    }
    if (waiting_ == 0) return;
    if (done() || ready >= waiting_) {
      cv_.notify_all();
      return;
    }
    for (; ready > 0; --ready) cv_.notify_one();
  }

  // A step of the block has ended (under the lock): the block waits for the next.
  void advance(std::size_t slot, Step step) {
    Slot& s = slots_[slot];
    s.busy = false;
    s.next = after(step);
    if (step == Step::Place) {
      placing_ = false;
      if (!more_[slot]) ++next_place_;
    } else if (step == Step::Finish) {
      finishing_ = false;
    }
  }

  bool produce(std::size_t slot) {
    step_failure_[slot].reset();
    auto more = guarded([&] { return stages_.produce(slot); });
    if (more && *more) return true;
    if (!more) produce_failure_ = std::move(more.error());
    return false;
  }

  // A step of a block that failed before, or that follows a failed block (which is never
  // consumed, since the consumer runs in block order), is skipped.
  void run_step(Step step, std::size_t slot) {
    const SlotStages::Stage& stage = step == Step::Convert ? stages_.convert
                                     : step == Step::Place ? stages_.place
                                                           : stages_.finish;
    if (step == Step::Convert) more_[slot] = 0;
    if (!step_failure_[slot] && !failed_.load()) {
      if (auto r = guarded([&] { return stage(slot); }); !r) {
        step_failure_[slot] = std::move(r.error());
      } else if (step == Step::Convert && stages_.more) {
        auto more = guarded([&]() -> std::expected<bool, std::string> { return stages_.more(slot); });
        if (!more)
          step_failure_[slot] = std::move(more.error());
        else
          more_[slot] = *more ? 1 : 0;
      }
    }
  }

  void consume(std::size_t slot) {
    if (!failure_) {
      if (step_failure_[slot]) {
        failure_ = std::move(*step_failure_[slot]);
      } else if (auto c = guarded([&] { return stages_.consume(slot); }); !c) {
        failure_ = std::move(c.error());
      }
      if (failure_) failed_.store(true);
    }
  }

  const SlotStages& stages_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  std::vector<std::size_t> free_;
  std::vector<std::optional<std::string>> step_failure_;  // a block's first failed step
  // Set by a block's conversion when the block goes on in a further part; read under the lock.
  std::vector<unsigned char> more_;
  std::atomic<bool> failed_{false};  // a block failed: later blocks are dropped
  bool producing_ = false, placing_ = false, finishing_ = false, consuming_ = false;
  bool ended_ = false;  // the producer said the stream ended, or failed
  std::uint64_t produced_ = 0, next_place_ = 0, next_consume_ = 0, in_flight_ = 0;
  int waiting_ = 0;
  unsigned helpers_ = 0;  // helpers handed to the pool and not yet returned
  bool refused_ = false;  // the pool could give no helper: none is asked for again
  const unsigned max_helpers_;
  std::function<bool()> spawn_;
  std::optional<std::string> produce_failure_;  // producer only
  std::optional<std::string> failure_;          // consumer only: the first failure in block order
};

}  // namespace

std::size_t pipeline_slots(const BlockPipelineOptions& options) {
  if (options.max_in_flight) return options.max_in_flight;
  return threads_for(options.threads) + 2;
}

std::expected<void, std::string> run_slot_pipeline(const SlotStages& stages, const BlockPipelineOptions& options) {
  const unsigned threads = threads_for(options.threads);
  // The helpers are declared after the run, so that however this ends they are closed (the
  // running ones waited for) before the run they work on goes.
  std::optional<Run> run;
  std::optional<HelperGroup> helpers;
  auto helper = [&] { run->work(false); };
  // Called under the run's lock, from the caller or a helper, while the run goes on.
  run.emplace(stages, pipeline_slots(options), threads - 1, [&] { return helpers->run(helper); });
  run_on_pool(options.threads, [&] {
    helpers.emplace();
    run->work(true);
    helpers->close();
  });
  return run->outcome();
}

}  // namespace kv::parallel
