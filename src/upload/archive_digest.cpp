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
  std::lock_guard lk(mu_);
  if (hex) hex_ = std::move(*hex);
  done_ = true;
  done_cv_.notify_all();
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
