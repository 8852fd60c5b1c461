// Where a pause request meets a running upload: one process-wide map from upload identifier to
// that upload's pause flag. The map is guarded by one mutex, held only for a single insert, lookup
// or removal; the running upload reads its own flag without it. Any thread.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kv::upload {

using PauseFlag = std::shared_ptr<std::atomic<bool>>;

class UploadPauseRegistry {
 public:
  // A fresh flag (false) under `upload_id`, replacing any entry already there.
  PauseFlag register_upload(const std::string& upload_id);
  void remove(const std::string& upload_id);
  // Sets the flag of a registered upload, or answers "Backend upload not found with id: {}".
  std::expected<void, std::string> request_pause(const std::string& upload_id);
  // Sets the flag of every registered upload and of every one registered from now on (the
  // program is closing).
  void pause_all();

  static UploadPauseRegistry& instance();

 private:
  std::mutex mu_;
  std::map<std::string, PauseFlag> flags_;
  bool pause_all_ = false;
};

// `request_pause` on the process-wide registry, with its debug message.
std::expected<void, std::string> request_upload_pause(const std::string& upload_id);

// Keeps an upload registered for as long as it lives; the flag it holds is the upload's.
class PauseRegistration {
 public:
  explicit PauseRegistration(std::string upload_id)
      : id_(std::move(upload_id)), flag_(UploadPauseRegistry::instance().register_upload(id_)) {}
  ~PauseRegistration() { UploadPauseRegistry::instance().remove(id_); }
  PauseRegistration(const PauseRegistration&) = delete;
  PauseRegistration& operator=(const PauseRegistration&) = delete;
  bool pause_requested() const { return flag_->load(); }

 private:
  std::string id_;
  PauseFlag flag_;
};

}  // namespace kv::upload
