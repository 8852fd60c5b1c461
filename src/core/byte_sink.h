// Where streamed bytes go: the row writers into the staged output file, the tar writer into the
// gzip writer, the gzip writer into the staged archive. A sink is used by one thread at a time,
// except for `write_placed`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes` or answers the failure text.
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
  // Passes on what the sink holds back; one that holds nothing back has nothing to do.
  virtual std::expected<void, std::string> flush() { return {}; }

  // What `write_each` wrote: the pieces taken before the first failure, and that failure.
  struct Pieces {
    std::size_t written = 0;
    std::optional<std::string> error;
  };
  // Writes pieces [first, last) of `bytes`, piece i ending at `ends[i]` (and starting where piece
  // i - 1 ends, or at 0), each as its own `write` call would, stopping at the first failure.
  virtual Pieces write_each(std::string_view bytes, std::span<const std::size_t> ends, std::size_t first,
                            std::size_t last) {
    Pieces r;
    for (std::size_t i = first; i < last; ++i, ++r.written) {
      const std::size_t from = i ? ends[i - 1] : 0;
      if (auto w = write(bytes.substr(from, ends[i] - from)); !w) {
        r.error = std::move(w.error());
        break;
      }
    }
    return r;
  }

  // Bytes written by several threads at once, for a sink that can write them where they belong (a
  // file): `place(n)` gives the next `n` bytes of the stream their place, after everything written
  // before (what the sink holds back goes out first, and a failure there is the answer, as a
  // `write`'s would be); `write_placed` then writes those bytes there, on any thread, at the same
  // time as other placed runs. A sink that cannot answers no place: write the bytes in order.
  struct Placed {
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };
  virtual std::expected<std::optional<Placed>, std::string> place(std::size_t n) {
    (void)n;
    return std::nullopt;
  }
  virtual std::expected<void, std::string> write_placed(const Placed& at, std::string_view bytes) {
    (void)at;
    (void)bytes;
    return std::unexpected(std::string("this output takes its bytes in order only"));
  }
};

}  // namespace kv
