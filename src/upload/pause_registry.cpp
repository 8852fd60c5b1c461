#include "upload/pause_registry.h"

#include "telemetry/log.h"

namespace kv::upload {

PauseFlag UploadPauseRegistry::register_upload(const std::string& upload_id) {
  std::lock_guard lk(mu_);
  auto flag = std::make_shared<std::atomic<bool>>(pause_all_);
  flags_[upload_id] = flag;
  return flag;
}

void UploadPauseRegistry::remove(const std::string& upload_id) {
  std::lock_guard lk(mu_);
  flags_.erase(upload_id);
}

std::expected<void, std::string> UploadPauseRegistry::request_pause(const std::string& upload_id) {
  std::lock_guard lk(mu_);
  auto it = flags_.find(upload_id);
  if (it == flags_.end()) return std::unexpected("Backend upload not found with id: " + upload_id);
  it->second->store(true);
  return {};
}

void UploadPauseRegistry::pause_all() {
  std::lock_guard lk(mu_);
  pause_all_ = true;
  for (auto& [id, flag] : flags_) flag->store(true);
}

UploadPauseRegistry& UploadPauseRegistry::instance() {
  static UploadPauseRegistry registry;
  return registry;
}

std::expected<void, std::string> request_upload_pause(const std::string& upload_id) {
  auto r = UploadPauseRegistry::instance().request_pause(upload_id);
  if (r) telemetry::debug_log([&] { return "   Pause flag set for backend upload: " + upload_id; });
  return r;
}

}  // namespace kv::upload
