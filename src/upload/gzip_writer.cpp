#include "upload/gzip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "parallel/pool.h"

namespace kv::upload {
namespace {

constexpr std::size_t kWindow = 32 * 1024;
// Input buffers per worker, and blocks in order per worker: a block compressed ahead of the one
// to be written next keeps only its compressed form, so the others go on while one worker has lost
// its processor for a while. The caller, once it has filled every free buffer, sleeps until there
// is one free per worker, and the blocks still waiting keep the workers busy until it has its
// processor back.
constexpr unsigned kBuffersPerWorker = 4;
constexpr unsigned kBlocksPerWorker = 8;

// One block in the stream's order, from its hand-over until it is written. Its input (and the
// 32 KiB before it) sits in an input buffer that goes back to the reader as soon as the block is
// compressed; its compressed form stays until its turn to be written comes. Blocks are made once
// per writer and reused, so their buffers keep their capacity from block to block.
struct Block {
  // kWindow bytes of room, of which the last `dictionary_size` are the input before this block,
  // then the block's own input.
  char* buffer = nullptr;
  std::size_t dictionary_size = 0;
  std::size_t input_size = 0;
  char* input() const { return buffer + kWindow; }
  bool last = false;
  // Grows to the largest block's output, never shrinks; left uninitialised, so only the bytes a
  // block's output actually fills are ever touched.
  std::unique_ptr<unsigned char[]> output;
  std::size_t output_capacity = 0;
  std::size_t output_size = 0;
  void reserve_output(std::size_t n) {
    if (n <= output_capacity) return;
    std::unique_ptr<unsigned char[]> bigger(new unsigned char[n]);
    if (output_size) std::memcpy(bigger.get(), output.get(), output_size);
    output = std::move(bigger);
    output_capacity = n;
  }
  std::uint32_t crc = 0;
  bool done = false;  // set under the writer's lock once the block is compressed
  bool failed = false;
};

// One raw deflate stream, reset for every block it compresses.
class Deflater {
 public:
  Deflater() { ok_ = deflateInit2(&z_, kGzipLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Non-final blocks end on a byte boundary (sync flush), so that the next block's bits follow.
  void run(Block& b) {
    b.failed = false;
    b.output_size = 0;
    b.crc = static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(b.input()), b.input_size));
    if (!ok_ || deflateReset(&z_) != Z_OK) return fail(b);
    if (b.dictionary_size != 0 &&
        deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(b.input() - b.dictionary_size),
                             static_cast<uInt>(b.dictionary_size)) != Z_OK)
      return fail(b);
    b.reserve_output(deflateBound(&z_, b.input_size) + 16);
    z_.next_in = reinterpret_cast<Bytef*>(b.input());
    z_.avail_in = static_cast<uInt>(b.input_size);
    std::size_t produced = 0;
    const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      z_.next_out = b.output.get() + produced;
      z_.avail_out = static_cast<uInt>(b.output_capacity - produced);
      int rc = deflate(&z_, flush);
      produced = b.output_capacity - z_.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(b);
      if (z_.avail_out != 0) {
        if (b.last) return fail(b);  // finishing stops only for want of room
        break;
      }
      b.output_size = produced;  // kept by the move to the bigger buffer
      b.reserve_output(b.output_capacity * 2);
    }
    b.output_size = produced;
  }

 private:
  static void fail(Block& b) { b.failed = true; }
  z_stream z_{};
  bool ok_ = false;
};

void put_le32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

struct GzipWriter::Impl {
  ByteSink& out;
  unsigned workers;
  std::string tail;  // the last 32 KiB of input handed to blocks so far
  std::uint64_t length = 0;
  bool header_written = false;
  bool finished = false;
  std::string error;  // first failure the caller was answered; every later call answers it

  // Input buffers: one per block being filled, waiting or compressed; fewer than the blocks, so
  // that blocks compressed ahead of the one to be written next hold only their compressed form.
  std::vector<std::unique_ptr<char[]>> buffers;
  std::vector<char*> free_buffers;
  std::vector<std::unique_ptr<Block>> blocks;
  std::vector<Block*> free_blocks;
  Block* filling = nullptr;  // the caller's, with a buffer

  std::mutex mu;
  // The caller waits here for a free block and buffer, and at the end for every block written.
  std::condition_variable room_cv;
  bool caller_waits = false;
  // Blocks in input order, not yet written; the front is written as soon as it is done, by the
  // thread that finished it or by the one writing the blocks before it.
  std::deque<Block*> order;
  bool writing = false;  // a thread is writing blocks taken from the front
  std::vector<Block*> being_written;
  std::string write_error;  // the first failed write or compression
  bool dropped = false;     // the writer is going: nothing more is compressed or written
  std::uint32_t crc = 0;    // of the blocks written so far; by the thread writing
  // Blocks handed over and not yet taken by a compressing job, oldest first, and the jobs handed to
  // the pool that have not ended: at most one per worker.
  std::deque<Block*> waiting;
  unsigned compressing = 0;
  std::vector<std::unique_ptr<Deflater>> deflaters;  // not in use by a job; as many as ran at once
  std::optional<parallel::JobGroup> jobs;            // with more than one worker
  Deflater inline_deflater;                          // used when there is a single worker

  Impl(ByteSink& o, unsigned w) : out(o), workers(w) {
    crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    tail.reserve(kWindow);
    const unsigned buffer_count = workers > 1 ? kBuffersPerWorker * workers + 2 : 1;
    const unsigned block_count = workers > 1 ? kBlocksPerWorker * workers + kBlocksPerWorker : 1;
    for (unsigned i = 0; i < buffer_count; ++i) {
      buffers.emplace_back(new char[kWindow + kGzipBlockBytes]);
      free_buffers.push_back(buffers.back().get());
    }
    for (unsigned i = 0; i < block_count; ++i) {
      blocks.push_back(std::make_unique<Block>());
      free_blocks.push_back(blocks.back().get());
    }
    being_written.reserve(block_count);
    if (workers > 1) jobs.emplace();
  }

  // The blocks being compressed or written end before their buffers go; those not begun are not
  // compressed, and no block is written once the writer is dropped.
  ~Impl() {
    if (!jobs) return;
    {
      std::lock_guard lk(mu);
      dropped = true;
      waiting.clear();
    }
    jobs->wait();
  }

  // Free buffers the caller waits for before it fills more.
  std::size_t buffers_to_wake() const { return workers; }
  void wake_caller() {
    if (caller_waits) room_cv.notify_one();
  }

  // With the lock held, nobody writing and the front block done: writes the front blocks while
  // they are done, the lock let go meanwhile, so that compressing goes on beside the writes.
  void write_ready(std::unique_lock<std::mutex>& lk) {
    writing = true;
    while (!order.empty() && order.front()->done && write_error.empty() && !dropped) {
      being_written.clear();
      while (!order.empty() && order.front()->done) {
        being_written.push_back(order.front());
        order.pop_front();
      }
      lk.unlock();
      std::string failure;
      for (Block* b : being_written) {
        if (b->failed) {
          failure = "compression failed";
          break;
        }
        crc = static_cast<std::uint32_t>(crc32_combine(crc, b->crc, static_cast<z_off_t>(b->input_size)));
        if (auto r = out.write(std::string_view(reinterpret_cast<const char*>(b->output.get()), b->output_size)); !r) {
          failure = std::move(r.error());
          break;
        }
      }
      lk.lock();
      if (!failure.empty()) write_error = std::move(failure);
      free_blocks.insert(free_blocks.end(), being_written.begin(), being_written.end());
    }
    writing = false;
    wake_caller();
  }

  // A block compressed: its buffer goes back to the caller, and it is written when it is the front.
  void compressed(Block* b, std::unique_lock<std::mutex>& lk) {
    free_buffers.push_back(b->buffer);
    b->buffer = nullptr;
    b->done = true;
    if (!writing && order.front() == b) return write_ready(lk);
    if (free_buffers.size() >= buffers_to_wake()) wake_caller();
  }

  // On the pool: compresses the oldest block waiting, then the next, until none waits. Taking the
  // oldest keeps the block to be written next from being left behind younger ones, and a job that
  // goes on with the next block keeps its processor rather than sleeping between blocks.
  void compress() {
    std::unique_lock lk(mu);
    std::unique_ptr<Deflater> d;  // one no other job is using
    if (!deflaters.empty()) {
      d = std::move(deflaters.back());
      deflaters.pop_back();
    }
    while (!waiting.empty()) {
      Block* b = waiting.front();
      waiting.pop_front();
      lk.unlock();
      if (!d) d = std::make_unique<Deflater>();
      d->run(*b);
      lk.lock();
      compressed(b, lk);
    }
    if (d) deflaters.push_back(std::move(d));
    --compressing;
  }

  std::expected<void, std::string> fail(std::string why) {
    error = std::move(why);
    return std::unexpected(error);
  }

  // The block to fill next, once a block and a buffer are free.
  std::expected<Block*, std::string> block_to_fill() {
    if (!filling) {
      std::unique_lock lk(mu);
      caller_waits = true;
      room_cv.wait(lk, [&] {
        return (!free_blocks.empty() && free_buffers.size() >= buffers_to_wake()) || !write_error.empty();
      });
      caller_waits = false;
      if (!write_error.empty()) return std::unexpected(fail(write_error).error());
      filling = free_blocks.back();
      free_blocks.pop_back();
      filling->buffer = free_buffers.back();
      free_buffers.pop_back();
      filling->input_size = 0;
    }
    return filling;
  }

  std::expected<void, std::string> submit(bool last) {
    if (!header_written) {
      header_written = true;  // before any block is handed over: no other thread writes yet
      if (auto r = out.write(std::string_view(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader)); !r)
        return fail(std::move(r.error()));
    }
    auto got = block_to_fill();
    if (!got) return std::unexpected(got.error());
    Block* b = *got;
    filling = nullptr;
    b->dictionary_size = tail.size();
    std::memcpy(b->input() - tail.size(), tail.data(), tail.size());
    b->last = last;
    b->done = false;
    const std::string_view input(b->input(), b->input_size);
    if (input.size() >= kWindow) {
      tail.assign(input.substr(input.size() - kWindow));
    } else {
      tail += input;
      if (tail.size() > kWindow) tail.erase(0, tail.size() - kWindow);
    }
    std::unique_lock lk(mu);
    order.push_back(b);
    if (!jobs) {
      lk.unlock();
      inline_deflater.run(*b);
      lk.lock();
      compressed(b, lk);
    } else {
      waiting.push_back(b);
      const bool another_job = compressing < workers;
      compressing += another_job;
      if (another_job) {
        lk.unlock();
        jobs->run([this] { compress(); });
        lk.lock();
      }
    }
    if (last) {  // every block written, or a failure
      caller_waits = true;
      room_cv.wait(lk, [&] { return (order.empty() || !write_error.empty()) && !writing; });
      caller_waits = false;
    }
    if (!write_error.empty()) return fail(write_error);
    return {};
  }
};

namespace {

// One worker per thread the process may use, at most 16.
unsigned default_workers() { return std::clamp(parallel::threads_for(0), 1u, 16u); }

}  // namespace

GzipWriter::GzipWriter(ByteSink& out, unsigned workers) {
  if (workers == 0) workers = default_workers();
  impl_ = std::make_unique<Impl>(out, workers);
}

GzipWriter::~GzipWriter() = default;

std::expected<void, std::string> GzipWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    auto room = input_window();
    if (!room) return std::unexpected(room.error());
    const std::size_t n = std::min(bytes.size(), room->size());
    std::memcpy(room->data(), bytes.data(), n);
    if (auto r = commit(n); !r) return r;
    bytes.remove_prefix(n);
  }
  return {};
}

std::expected<std::span<char>, std::string> GzipWriter::input_window() {
  Impl& m = *impl_;
  if (!m.error.empty()) return std::unexpected(m.error);
  if (m.finished) return std::unexpected(std::string("the compressed stream is already finished"));
  auto got = m.block_to_fill();
  if (!got) return std::unexpected(got.error());
  Block& b = **got;
  return std::span<char>(b.input() + b.input_size, kGzipBlockBytes - b.input_size);
}

std::expected<void, std::string> GzipWriter::commit(std::size_t n) {
  Impl& m = *impl_;
  if (!m.error.empty()) return std::unexpected(m.error);
  if (!m.filling || n > kGzipBlockBytes - m.filling->input_size)
    return std::unexpected(std::string("more input committed than the window holds"));
  Block& b = *m.filling;
  b.input_size += n;
  m.length += n;
  if (b.input_size == kGzipBlockBytes) return m.submit(false);
  return {};
}

std::expected<void, std::string> GzipWriter::finish() {
  Impl& m = *impl_;
  if (!m.error.empty()) return std::unexpected(m.error);
  if (m.finished) return {};
  m.finished = true;
  if (auto r = m.submit(true); !r) return r;
  std::string trailer;
  put_le32(trailer, m.crc);
  put_le32(trailer, static_cast<std::uint32_t>(m.length));
  if (auto r = m.out.write(trailer); !r) return m.fail(std::move(r.error()));
  return {};
}

}  // namespace kv::upload
