/*
 * Worker threads claim slots of a ring in chunk order, fill them from the sheet one at a time and
 * parse them in parallel, while the reader takes them back in the same order. A slot goes from
 * Free to Working to Ready, and is Free again only when the reader asks for the following chunk.
 * Without workers, the reader fills and parses a single slot itself.
 */
#include "sources/workbook/chunk_read_ahead.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace kv::workbook {
namespace {

// Parsing a chunk into texts takes three to four times as long as inflating it: four workers keep
// up with the inflate, and more would only hold more chunks in memory.
constexpr unsigned kMaxWorkers = 4;

// Turns an exception into error text, since one escaping a worker thread would end the process.
template <class F>
std::optional<std::string> caught(F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown failure");
  }
}

}  // namespace

ChunkReadAhead::ChunkReadAhead(SheetRows& rows, unsigned threads,
                               const std::function<std::unique_ptr<ChunkSink>()>& make_sink, ChunkLimits limits)
    : rows_(rows), limits_(limits) {
  // With 8 cores, 0 becomes 7 and is then capped at 4; with one core, or an unknown count, it
  // becomes 1, which means no workers.
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency()) - 1;
  threads = std::min(threads, kMaxWorkers);
  const unsigned workers = threads > 1 ? threads : 0;
  slots_ = std::vector<Slot>(workers ? workers + 1 : 1);  // one being read besides those being parsed
  for (auto& s : slots_) s.sink = make_sink();
  workers_.reserve(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    {
      std::lock_guard l(mutex_);
      go_ = true;  // every worker is there: reading may start
    }
    changed_.notify_all();
  } catch (const std::system_error&) {
    // No more threads to be had: read on the caller's thread instead.
    stop_workers();
    // No worker passed the wait on `go_`, so no chunk was consumed and reading starts at the first
    // one here.
    stop_ = false;
    workers_.clear();
    slots_.resize(1);
  }
}

void ChunkReadAhead::stop_workers() {
  {
    std::lock_guard l(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& t : workers_) t.join();
}

ChunkReadAhead::~ChunkReadAhead() { stop_workers(); }

void ChunkReadAhead::fill(Slot& slot) {
  slot.end = false;
  slot.error = caught([&]() -> std::optional<std::string> {
    auto more = rows_.next_chunk(slot.chunk, limits_);
    if (!more) return std::move(more.error());
    slot.end = !*more;
    return std::nullopt;
  });
}

// Overwrites `slot.error`, so it may run only after a `fill` that succeeded.
void ChunkReadAhead::parse(Slot& slot) {
  slot.error = caught([&]() -> std::optional<std::string> {
    slot.sink->begin(slot.chunk);
    if (auto r = rows_.parse(slot.chunk, *slot.sink); !r) return std::move(r.error());
    return std::nullopt;
  });
}

void ChunkReadAhead::work() {
  for (;;) {
    // Held from the claim until the chunk is read, so claim order equals sheet order; released
    // before parsing, which is what runs in parallel.
    std::unique_lock produce(produce_);
    Slot* slot = nullptr;
    {
      std::unique_lock l(mutex_);
      changed_.wait(l, [&] {
        return stop_ || (go_ && (produced_all_ || slots_[claimed_ % slots_.size()].state == Slot::State::Free));
      });
      if (stop_ || produced_all_) return;
      slot = &slots_[claimed_ % slots_.size()];
      slot->state = Slot::State::Working;
      ++claimed_;
    }
    fill(*slot);
    const bool last = slot->end || slot->error;
    if (last) {
      {
        std::lock_guard l(mutex_);
        produced_all_ = true;
        slot->state = Slot::State::Ready;
      }
      changed_.notify_all();
      return;
    }
    produce.unlock();
    parse(*slot);
    {
      std::lock_guard l(mutex_);
      // Chunks already claimed still finish, and the reader meets the earlier ones before this
      // failure.
      if (slot->error) produced_all_ = true;  // nothing after it is read
      slot->state = Slot::State::Ready;
    }
    changed_.notify_all();
  }
}

std::expected<std::optional<ChunkReadAhead::Parsed>, std::string> ChunkReadAhead::next() {
  if (finished_) return std::nullopt;
  Slot* slot = nullptr;
  if (workers_.empty()) {
    slot = &slots_.front();
    fill(*slot);
    if (!slot->end && !slot->error) parse(*slot);
  } else {
    std::unique_lock l(mutex_);
    if (taken_ > 0) {
      // With five slots, asking for chunk 7 frees slot 1 (chunk 6) and waits on slot 2.
      slots_[(taken_ - 1) % slots_.size()].state = Slot::State::Free;  // the reader is done with it
      changed_.notify_all();
    }
    Slot& want = slots_[taken_ % slots_.size()];
    // `taken_ < claimed_` keeps a slot's earlier chunk from passing for the wanted one.
    changed_.wait(l, [&] { return taken_ < claimed_ && want.state == Slot::State::Ready; });
    ++taken_;
    slot = &want;
  }
  if (slot->error) {
    finished_ = true;
    return std::unexpected(*slot->error);
  }
  if (slot->end) {
    finished_ = true;
    return std::nullopt;
  }
  return Parsed{slot->chunk, *slot->sink};
}

}  // namespace kv::workbook
