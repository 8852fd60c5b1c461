// A sheet's chunks read ahead of their reader: worker threads take the next chunk in turn
// (`next_chunk` stays in order, one call at a time) and parse it into that chunk's own sink, so
// inflating, parsing and whatever the sink makes of the cells overlap; the reader gets the
// chunks back in order. At most `slots` chunks exist at once, so memory stays bounded whatever
// the sheet's length.
//
// Threads: `next` on one thread at a time. The SheetRows must not be used by anything else
// while its ChunkReadAhead lives; the destructor stops the workers and waits for them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sources/workbook/sheet_rows.h"

namespace kv::workbook {

// A sink told of each chunk before its cells.
class ChunkSink : public CellSink {
 public:
  virtual void begin(const SheetChunk& chunk) = 0;
};

class ChunkReadAhead {
 public:
  // `threads` workers (0: one per core but one; at most four; 1: none, `next` reads and parses on
  // the caller's thread); `make_sink` makes one sink per slot.
  ChunkReadAhead(SheetRows& rows, unsigned threads, const std::function<std::unique_ptr<ChunkSink>()>& make_sink,
                 ChunkLimits limits = {});
  ~ChunkReadAhead();
  ChunkReadAhead(const ChunkReadAhead&) = delete;
  ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;

  struct Parsed {
    const SheetChunk& chunk;
    ChunkSink& sink;
  };
  // The next chunk, parsed (valid until the next call), nullopt after the last, or the first
  // failure in chunk order (then nothing more).
  std::expected<std::optional<Parsed>, std::string> next();

 private:
  struct Slot {
    SheetChunk chunk;
    std::unique_ptr<ChunkSink> sink;
    enum class State { Free, Working, Ready } state = State::Free;
    bool end = false;
    std::optional<std::string> error;
  };
  // The next chunk into `slot` (or its end, or the failure); then its cells into its sink.
  void fill(Slot& slot);
  void parse(Slot& slot);
  void work();
  void stop_workers();

  SheetRows& rows_;
  ChunkLimits limits_;
  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;
  std::mutex produce_;  // held around `next_chunk`, with the claim of the slot it fills
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t claimed_ = 0;   // chunks handed to workers so far
  std::size_t taken_ = 0;     // chunks handed to the reader so far
  bool produced_all_ = false; // the end or a failure was reached: claim nothing more
  bool go_ = false;  // the workers were all started
  bool stop_ = false;
  bool finished_ = false;     // the reader met the end or a failure
};

}  // namespace kv::workbook
