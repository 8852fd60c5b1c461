// The gzip stream of the data set archive: deflate at level 6 behind a fixed header (no name,
// comment or extra field, modification time 0, operating system 255) and the CRC-32 and length
// trailer. The input is cut into 128 KiB blocks that are compressed side by side on the CPU pool
// (parallel/pool.h), each block primed with the 32 KiB before it, and joined in order into one
// deflate stream; the bytes written depend only on the input, never on the number of workers. Up
// to one job per worker compresses blocks, each taking the oldest block waiting and going on with
// the next while any waits. A compressed block gives its input buffer back at once and waits for
// its turn with its compressed form only, and the thread that finishes the block due next writes
// it and those done behind it: a worker that has lost its processor holds up neither the others
// nor the caller, and the caller, which reads the input, never waits on the output's writes.
// Memory is bounded by the worker count: about four input buffers and nine blocks in order per
// worker. Blocks are short so that each stays a short turn on a processor: where other work shares
// the processors, 1 MiB blocks left the workers waiting for their turns (on two busy cores they
// took twice as long as these, and so did pigz given 1 MiB blocks).
// One thread drives a writer, and it is none of the pool's own (it waits for the pool's work); the
// sink is written from the pool's threads too, one write at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/byte_sink.h"

namespace kv::upload {

inline constexpr int kGzipLevel = 6;
inline constexpr std::size_t kGzipBlockBytes = 128 * 1024;

class GzipWriter final : public ByteSink {
 public:
  // Blocks compressed at once: `workers` (1: in the writer's own thread); 0 picks one per thread
  // the process may use, at most 16.
  explicit GzipWriter(ByteSink& out, unsigned workers = 0);
  ~GzipWriter() override;  // an unfinished stream is abandoned: nothing more is written
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  std::expected<void, std::string> write(std::string_view bytes) override;
  // For a caller that reads its input straight into the writer: the free room of the block being
  // filled (never empty), then `commit(n)` takes the first `n` bytes written there (n ≤ its size).
  // No other call may come between the two.
  std::expected<std::span<char>, std::string> input_window();
  std::expected<void, std::string> commit(std::size_t n);
  // Compresses what is left and writes the trailer. Later calls do nothing.
  std::expected<void, std::string> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The ten header bytes every archive starts with.
inline constexpr unsigned char kGzipHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};

}  // namespace kv::upload
