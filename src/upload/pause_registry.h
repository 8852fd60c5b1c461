// Where a pause request meets a running upload: a map from upload identifier to that upload's
// pause flag and the saved state that resumes it (so that closing the program can keep the states
// of the uploads it stops without waiting for them to end), and where each upload that completed
// in this run put which archive (so that no saved state of another upload sends it there again);
// the program's services hold its one. The map is guarded by
// one mutex, held only for a single insert, lookup or removal; the running upload reads its own flag without it. Any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upload/upload_state.h"

namespace kv::upload {

using PauseFlag = std::shared_ptr<std::atomic<bool>>;

class UploadPauseRegistry {
 public:
  // A fresh flag (false) under `upload_id`, replacing any entry already there. `saved_state` is
  // the text the upload answers as its `paused_state` ("" when it has none).
  PauseFlag register_upload(const std::string& upload_id, std::string saved_state = {});
  void remove(const std::string& upload_id);
  // Replaces the saved state of a registered upload (it learnt more of its archive, or answered
  // this state when it stopped).
  void set_saved_state(const std::string& upload_id, std::string saved_state);
  // A registered upload completed: nothing of it is left to resume. `place`, where it put which
  // archive, is kept for the rest of the run (`delivered_by`).
  void set_completed(const std::string& upload_id, std::optional<ArchivePlace> place = std::nullopt);
  // The other upload that completed with this archive in this place during this run after
  // `upload_id` began (or, for an upload begun in an earlier run, at all), if one did: resuming
  // `upload_id` would send the archive there a second time. An upload begun after that one
  // completed was asked for anew and is not named.
  std::optional<std::string> delivered_by(const ArchivePlace& place, const std::string& upload_id);
  // A registered upload looked at its pause flag for the last time: the part on its way is its
  // last, and a pause no longer stops it (it completes, or fails).
  void set_finishing(const std::string& upload_id);
  // Sets the flag of a registered upload, or answers "Backend upload not found with id: {}".
  std::expected<void, std::string> request_pause(const std::string& upload_id);
  // Sets the flag of every registered upload and of every one registered from now on (the
  // program is closing).
  void pause_all();
  // The saved states of the registered uploads, in the order of their identifiers, then those of
  // the uploads that stopped (paused or failed) after `pause_all`, as they ended.
  std::vector<std::string> saved_states();
  // The states of the uploads that completed after `pause_all`, as they ended: nothing of them is
  // left to resume.
  std::vector<std::string> completed_states();
  // The saved states of the registered uploads that a pause no longer stops (`set_finishing`).
  std::vector<std::string> finishing_states();

 private:
  std::mutex mu_;
  struct Entry {
    PauseFlag flag;
    std::string saved_state;
    bool completed = false;
    bool finishing = false;
  };
  std::map<std::string, Entry> entries_;
  // The states of the uploads that ended while the program closes: stopped, and completed.
  std::vector<std::string> stopped_, completed_;
  // Order of events in this run: when each upload was first registered, when each place was
  // delivered (and by which upload).
  std::uint64_t clock_ = 0;
  std::map<std::string, std::uint64_t> begun_;
  std::map<ArchivePlace, std::pair<std::string, std::uint64_t>> delivered_;
  bool pause_all_ = false;
};

// `registry.request_pause`, with its debug message.
std::expected<void, std::string> request_upload_pause(UploadPauseRegistry& registry, const std::string& upload_id);

// Keeps an upload registered in `registry` for as long as it lives (none: nothing can pause the
// upload); the flag it holds is the upload's.
class PauseRegistration {
 public:
  PauseRegistration(UploadPauseRegistry* registry, std::string upload_id, std::string saved_state = {})
      : registry_(registry),
        id_(std::move(upload_id)),
        flag_(registry ? registry->register_upload(id_, std::move(saved_state))
                       : std::make_shared<std::atomic<bool>>(false)) {}
  ~PauseRegistration() {
    if (registry_) registry_->remove(id_);
  }
  PauseRegistration(const PauseRegistration&) = delete;
  PauseRegistration& operator=(const PauseRegistration&) = delete;
  bool pause_requested() const { return flag_->load(); }
  void update_saved_state(std::string saved_state) const {
    if (registry_) registry_->set_saved_state(id_, std::move(saved_state));
  }
  void completed(std::optional<ArchivePlace> place = std::nullopt) const {
    if (registry_) registry_->set_completed(id_, std::move(place));
  }
  void finishing() const {
    if (registry_) registry_->set_finishing(id_);
  }

 private:
  UploadPauseRegistry* registry_;
  std::string id_;
  PauseFlag flag_;
};

}  // namespace kv::upload
