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

// One block of input and its compressed form. Blocks are made once per writer and reused, so
// their buffers keep their capacity from block to block.
struct Block {
  std::unique_ptr<char[]> input{new char[kGzipBlockBytes]};
  std::size_t input_size = 0;
  std::string dictionary;  // the up to 32 KiB of input before this block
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
  bool done = false;  // set under the writer's lock once the pool is through with the block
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
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(b.input.get()), b.input_size));
    if (!ok_ || deflateReset(&z_) != Z_OK) return fail(b);
    if (!b.dictionary.empty() && deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(b.dictionary.data()),
                                                      static_cast<uInt>(b.dictionary.size())) != Z_OK)
      return fail(b);
    b.reserve_output(deflateBound(&z_, b.input_size) + 16);
    z_.next_in = reinterpret_cast<Bytef*>(b.input.get());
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
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
  bool header_written = false;
  bool finished = false;
  std::string error;  // first failure; every later call answers it

  // Two blocks per worker (one with a single worker, which compresses in the writer's thread):
  // a block is being filled, compressed on the pool, or waiting its turn to be written.
  std::vector<std::unique_ptr<Block>> blocks;
  std::vector<Block*> free_blocks;
  Block* filling = nullptr;

  // Blocks in input order; the front is written as soon as it is done.
  std::deque<Block*> order;
  std::mutex mu;
  std::condition_variable done_cv;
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
    const unsigned slots = workers > 1 ? 2 * workers : 1;
    for (unsigned i = 0; i < slots; ++i) {
      blocks.push_back(std::make_unique<Block>());
      free_blocks.push_back(blocks.back().get());
    }
    if (workers > 1) jobs.emplace();
  }

  // The blocks being compressed end before their buffers go; those not begun are not compressed.
  ~Impl() {
    if (!jobs) return;
    {
      std::lock_guard lk(mu);
      waiting.clear();
    }
    jobs->wait();
  }

  // On the pool: compresses the oldest block waiting, then the next, until none waits. Taking the
  // oldest keeps the block the writer waits for from being left behind younger ones, and a job
  // that goes on with the next block keeps its processor rather than sleeping between blocks.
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
      b->done = true;
      // Only the writer waits, and only for the block at the front.
      if (order.front() == b) done_cv.notify_one();
    }
    if (d) deflaters.push_back(std::move(d));
    --compressing;
  }

  std::expected<void, std::string> emit(std::string_view bytes) {
    if (auto r = out.write(bytes); !r) {
      error = r.error();
      return r;
    }
    return {};
  }

  // Waits for the oldest block, writes it and puts it back among the free ones.
  std::expected<void, std::string> write_front() {
    Block* b = nullptr;
    {
      std::unique_lock lk(mu);
      done_cv.wait(lk, [&] { return order.front()->done; });
      b = order.front();
      order.pop_front();
    }
    free_blocks.push_back(b);
    if (b->failed) {
      error = "compression failed";
      return std::unexpected(error);
    }
    crc = static_cast<std::uint32_t>(crc32_combine(crc, b->crc, static_cast<z_off_t>(b->input_size)));
    return emit(std::string_view(reinterpret_cast<const char*>(b->output.get()), b->output_size));
  }

  // The block to fill next, once one is free.
  std::expected<Block*, std::string> block_to_fill() {
    if (!filling) {
      while (free_blocks.empty())
        if (auto r = write_front(); !r) return std::unexpected(r.error());
      filling = free_blocks.back();
      free_blocks.pop_back();
      filling->input_size = 0;
    }
    return filling;
  }

  std::expected<void, std::string> submit(bool last) {
    if (!header_written) {
      header_written = true;
      if (auto r = emit(std::string_view(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader)); !r) return r;
    }
    auto got = block_to_fill();
    if (!got) return std::unexpected(got.error());
    Block* b = *got;
    filling = nullptr;
    b->dictionary.assign(tail);
    b->last = last;
    b->done = false;
    const std::string_view input(b->input.get(), b->input_size);
    if (input.size() >= kWindow) {
      tail.assign(input.substr(input.size() - kWindow));
    } else {
      tail += input;
      if (tail.size() > kWindow) tail.erase(0, tail.size() - kWindow);
    }
    if (!jobs) {
      inline_deflater.run(*b);
      b->done = true;
      order.push_back(b);
      return write_front();
    }
    bool another_job = false;
    {
      std::lock_guard lk(mu);
      order.push_back(b);
      waiting.push_back(b);
      another_job = compressing < workers;
      compressing += another_job;
    }
    if (another_job) jobs->run([this] { compress(); });
    // Write what is done at the front without waiting; at the end, wait for every block.
    while (!order.empty()) {
      if (!last) {
        std::lock_guard lk(mu);
        if (!order.front()->done) break;
      }
      if (auto r = write_front(); !r) return r;
    }
    return {};
  }
};

namespace {

// One worker per thread the process may use, at most 16: each worker holds two blocks of about
// 300 KiB.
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
  return std::span<char>(b.input.get() + b.input_size, kGzipBlockBytes - b.input_size);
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
  return m.emit(trailer);
}

}  // namespace kv::upload
