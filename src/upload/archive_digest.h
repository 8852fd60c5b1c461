// The SHA-256 of a new upload's archive, worked out on the CPU pool while the parts are on their
// way, so that the saved state of a pause or a failure can prove later which archive the upload
// began with, without holding the upload up before its first part. Owned by the upload's thread;
// the work runs on one pool thread, or on the asking thread when no pool thread has taken it yet.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "parallel/pool.h"
#include "upload/archive_parts.h"

namespace kv::upload {

class ArchiveDigest {
 public:
  // Starts at once; `archive` must outlive the digest.
  explicit ArchiveDigest(const ArchiveFile& archive);
  ~ArchiveDigest();  // gives the work up and waits for it
  ArchiveDigest(const ArchiveDigest&) = delete;
  ArchiveDigest& operator=(const ArchiveDigest&) = delete;

  // The digest once it is done; nothing while it is being worked out or when the archive could
  // not be read through.
  std::optional<std::string> ready() const;
  // The digest, worked out to its end first (here, when no pool thread has begun it).
  std::optional<std::string> wait();
  // Hands the digest to `keep` once it is done (at once when it is), on the thread that finished
  // it; nothing when the archive could not be read through. One at a time: a later call replaces it.
  void when_ready(std::function<void(const std::string&)> keep);

 private:
  void work();

  const ArchiveFile& archive_;
  std::atomic<bool> claimed_{false}, stop_{false};
  mutable std::mutex mu_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::optional<std::string> hex_;
  std::function<void(const std::string&)> keep_;
  parallel::JobGroup jobs_;  // last: waited for before the members above go
};

}  // namespace kv::upload
