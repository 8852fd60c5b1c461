#include "upload/gzip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::upload {
namespace {

constexpr std::size_t kWindow = 32 * 1024;

struct Block {
  std::string input;
  std::string dictionary;  // the up to 32 KiB of input before this block
  bool last = false;
  std::string output;
  std::uint32_t crc = 0;
  bool done = false;  // set under the writer's lock once a worker is through with the block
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
    b.crc = static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(b.input.data()), b.input.size()));
    if (!ok_ || deflateReset(&z_) != Z_OK) return fail(b);
    if (!b.dictionary.empty() &&
        deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(b.dictionary.data()),
                             static_cast<uInt>(b.dictionary.size())) != Z_OK)
      return fail(b);
    b.output.resize(deflateBound(&z_, b.input.size()) + 16);
    z_.next_in = reinterpret_cast<Bytef*>(b.input.data());
    z_.avail_in = static_cast<uInt>(b.input.size());
    std::size_t produced = 0;
    const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(b.output.data() + produced);
      z_.avail_out = static_cast<uInt>(b.output.size() - produced);
      int rc = deflate(&z_, flush);
      produced = b.output.size() - z_.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(b);
      if (z_.avail_out != 0) {
        if (b.last) return fail(b);  // finishing stops only for want of room
        break;
      }
      b.output.resize(b.output.size() * 2);
    }
    b.output.resize(produced);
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
  std::string pending;  // input of the block being filled
  std::string tail;     // the last 32 KiB of input handed to blocks so far
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
  bool header_written = false;
  bool finished = false;
  std::string error;  // first failure; every later call answers it

  // Blocks in input order; the front is written as soon as it is done.
  std::deque<std::shared_ptr<Block>> order;
  std::mutex mu;
  std::condition_variable work_cv, done_cv;
  std::deque<std::shared_ptr<Block>> queue;  // not yet taken by a worker
  bool stopping = false;
  std::vector<std::thread> threads;
  Deflater inline_deflater;  // used when there is a single worker

  Impl(ByteSink& o, unsigned w) : out(o), workers(w) {
    crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    pending.reserve(kGzipBlockBytes);
    if (workers > 1)
      for (unsigned i = 0; i < workers; ++i) threads.emplace_back([this] { work(); });
  }

  ~Impl() {
    {
      std::lock_guard lk(mu);
      stopping = true;
    }
    work_cv.notify_all();
    for (auto& t : threads) t.join();
  }

  void work() {
    Deflater d;
    std::unique_lock lk(mu);
    for (;;) {
      work_cv.wait(lk, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      auto b = std::move(queue.front());
      queue.pop_front();
      lk.unlock();
      d.run(*b);
      lk.lock();
      b->done = true;
      done_cv.notify_all();
    }
  }

  std::expected<void, std::string> emit(std::string_view bytes) {
    if (auto r = out.write(bytes); !r) {
      error = r.error();
      return r;
    }
    return {};
  }

  std::expected<void, std::string> write_front() {
    std::shared_ptr<Block> b;
    {
      std::unique_lock lk(mu);
      done_cv.wait(lk, [&] { return order.front()->done; });
      b = std::move(order.front());
      order.pop_front();
    }
    if (b->failed) {
      error = "compression failed";
      return std::unexpected(error);
    }
    crc = static_cast<std::uint32_t>(crc32_combine(crc, b->crc, static_cast<z_off_t>(b->input.size())));
    return emit(b->output);
  }

  std::expected<void, std::string> submit(bool last) {
    if (!header_written) {
      header_written = true;
      if (auto r = emit(std::string_view(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader)); !r) return r;
    }
    auto b = std::make_shared<Block>();
    b->input = std::move(pending);
    b->dictionary = tail;
    b->last = last;
    if (b->input.size() >= kWindow) {
      tail.assign(b->input, b->input.size() - kWindow, kWindow);
    } else {
      tail += b->input;
      if (tail.size() > kWindow) tail.erase(0, tail.size() - kWindow);
    }
    pending = std::string();
    pending.reserve(last ? 0 : kGzipBlockBytes);
    if (threads.empty()) {
      inline_deflater.run(*b);
      b->done = true;
      std::lock_guard lk(mu);
      order.push_back(std::move(b));
    } else {
      {
        std::lock_guard lk(mu);
        order.push_back(b);
        queue.push_back(std::move(b));
      }
      work_cv.notify_one();
    }
    // Keep at most two blocks per worker in flight.
    while (!order.empty()) {
      bool must_wait = order.size() > 2 * std::max(1u, workers) || last || threads.empty();
      {
        std::lock_guard lk(mu);
        if (!must_wait && !order.front()->done) break;
      }
      if (auto r = write_front(); !r) return r;
    }
    return {};
  }
};

GzipWriter::GzipWriter(ByteSink& out, unsigned workers) {
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  impl_ = std::make_unique<Impl>(out, workers);
}

GzipWriter::~GzipWriter() = default;

std::expected<void, std::string> GzipWriter::write(std::string_view bytes) {
  Impl& m = *impl_;
  if (!m.error.empty()) return std::unexpected(m.error);
  if (m.finished) return std::unexpected(std::string("the compressed stream is already finished"));
  m.length += bytes.size();
  while (!bytes.empty()) {
    std::size_t n = std::min(bytes.size(), kGzipBlockBytes - m.pending.size());
    m.pending.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (m.pending.size() == kGzipBlockBytes)
      if (auto r = m.submit(false); !r) return r;
  }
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
