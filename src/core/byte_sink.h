// Where streamed bytes go: the row writers into the staged output file, the tar writer into the
// gzip writer, the gzip writer into the staged archive. A sink is used by one thread at a time.
#pragma once

#include <cstddef>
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
  virtual Pieces write_each(std::string_view bytes, std::span<const std::size_t> ends, std::size_t first, std::size_t last) {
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
};

}  // namespace kv
