/*
 * Keeps at most one waiting notice per kind under a mutex; a repeated kind moves to the end.
 */
#include "shell/notices.h"

#include <utility>

namespace kv::shell {

void Notices::post(Notice notice) {
  std::lock_guard lk(mu_);
  std::erase_if(pending_, [&](const Notice& n) { return n.kind == notice.kind; });
  pending_.push_back(std::move(notice));
}

std::vector<Notice> Notices::take() {
  std::lock_guard lk(mu_);
  return std::exchange(pending_, {});
}

}  // namespace kv::shell
