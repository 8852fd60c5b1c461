/*
 * Reads an archive of a fixed length in parts of `kPartBytes`, numbered from 1. `open` records the
 * length and the file's state, and the later calls measure the file against them: `sha256` and
 * `Part::read_at` notice a file that ends early, `check_end` one that grew or was written to.
 */
#include "upload/archive_parts.h"

#include <algorithm>

#include "crypto/sha256.h"
#include "upload/backend_calls.h"

namespace kv::upload {

std::expected<void, std::string> ArchiveFile::open(const std::string& path, std::uint64_t length, env::Env& env) {
  auto file = env.open_readable(path);
  if (!file) return std::unexpected(file.error().text());
  auto info = (*file)->stat();
  if (!info) return std::unexpected(info.error().text());
  // Assigned only after both the open and the stat succeeded, so a failed call leaves the object
  // as it was.
  file_ = std::move(*file);
  // The caller's length, not the one the file has now; part sizes and the digest follow it.
  length_ = length;
  opened_ = *info;
  file_->advise_sequential();
  return {};
}

std::uint32_t ArchiveFile::part_count() const {
  // Rounds up: exactly two parts' worth of bytes gives 2, one byte more gives 3, and an empty
  // archive gives 0.
  return static_cast<std::uint32_t>((length_ + kPartBytes - 1) / kPartBytes);
}

std::uint64_t ArchiveFile::part_size(std::uint32_t n) const {
  // `n` must be at least 1, since 0 would wrap around. Widened before the multiplication so that
  // offsets beyond 4 GiB stay exact.
  const std::uint64_t start = static_cast<std::uint64_t>(n - 1) * kPartBytes;
  return start >= length_ ? 0 : std::min<std::uint64_t>(kPartBytes, length_ - start);
}

std::expected<void, std::string> ArchiveFile::check_end() const {
  char probe;
  // Probes one byte just past the recorded end; reading nothing there is the good case.
  auto n = file_->read_at(length_, &probe, 1);
  if (!n) return std::unexpected(n.error().text());
  if (*n > 0)
    return std::unexpected("the archive holds more than the " + std::to_string(length_) +
                           " bytes it had when the upload began; it changed during the upload");
  auto now = file_->stat();
  if (!now) return std::unexpected(now.error().text());
  if (now->mtime_sec != opened_.mtime_sec || now->mtime_nsec != opened_.mtime_nsec)
    return std::unexpected(
        std::string("the archive was written to during the upload, so the parts sent may not be the archive"));
  return {};
}

std::expected<std::size_t, std::string> ArchiveFile::read_at(std::uint64_t offset, char* out, std::size_t max) const {
  auto n = file_->read_at(offset, out, max);
  if (!n) return std::unexpected(n.error().text());
  return *n;
}

std::expected<std::string, std::string> ArchiveFile::sha256(const std::atomic<bool>* stop) const {
  constexpr std::size_t kPiece = 1 << 20;
  auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  crypto::Sha256 hash;
  for (std::uint64_t at = 0; at < length_;) {
    // Asked before each piece, so a stop waits for at most one read of 1 MiB.
    if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(std::string("stopped"));
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length_ - at));
    auto n = file_->read_at(at, buffer.get(), want);
    if (!n) return std::unexpected(n.error().text());
    // Nothing read before `length_` means the file was cut short; without this check the loop
    // would never end.
    if (*n == 0)
      return std::unexpected("the archive ended after " + std::to_string(at) + " of its " + std::to_string(length_) +
                             " bytes");
    hash.update(std::string_view(buffer.get(), *n));
    // Advances by what was read, which may be less than was asked for.
    at += *n;
  }
  return hash.hex_digest();
}

ArchiveFile::Part::Part(const ArchiveFile& file, std::uint32_t n)
    : file_(file), start_(static_cast<std::uint64_t>(n - 1) * kPartBytes), size_(file.part_size(n)) {}

std::expected<std::size_t, std::string> ArchiveFile::Part::read_at(std::uint64_t offset, char* out, std::size_t max) {
  // Here 0 means the part's regular end, while a 0 from the file further down means that the
  // archive is too short.
  if (offset >= size_) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max, size_ - offset));
  auto n = file_.read_at(start_ + offset, out, want);
  if (!n) return n;
  if (*n == 0)
    return std::unexpected("the archive ended after " + std::to_string(start_ + offset) + " of its " +
                           std::to_string(file_.length_) + " bytes; it changed during the upload");
  return *n;
}

}  // namespace kv::upload
