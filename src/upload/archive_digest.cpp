/*
 * Hashes the archive once, on a pool thread or on the thread that calls `wait`. Whoever sets
 * `claimed_` first runs `work`. The result, `done_` and `keep_` are shared under `mu_`.
 */
#include "upload/archive_digest.h"

namespace kv::upload {

ArchiveDigest::ArchiveDigest(const ArchiveFile& archive) : archive_(archive) {
  jobs_.run([this] {
    if (!claimed_.exchange(true)) work();
  });
}

ArchiveDigest::~ArchiveDigest() {
  stop_ = true;
  jobs_.wait();
}

void ArchiveDigest::work() {
  auto hex = archive_.sha256(&stop_);
  std::function<void(const std::string&)> keep;
  {
    std::lock_guard lk(mu_);
    if (hex) hex_ = std::move(*hex);
    done_ = true;
    keep = std::move(keep_);
    done_cv_.notify_all();
  }
  // Called after `mu_` is released, so `keep` can call `ready` without a deadlock.
  if (keep && hex_) keep(*hex_);
}

void ArchiveDigest::when_ready(std::function<void(const std::string&)> keep) {
  std::unique_lock lk(mu_);
  if (!done_) {
    keep_ = std::move(keep);
    return;
  }
  lk.unlock();
  if (hex_) keep(*hex_);
}

std::optional<std::string> ArchiveDigest::ready() const {
  std::lock_guard lk(mu_);
  return done_ ? hex_ : std::nullopt;
}

std::optional<std::string> ArchiveDigest::wait() {
  if (!claimed_.exchange(true)) work();
  std::unique_lock lk(mu_);
  done_cv_.wait(lk, [&] { return done_; });
  return hex_;
}

}  // namespace kv::upload
