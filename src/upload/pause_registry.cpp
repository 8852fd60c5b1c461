/*
 * Keeps the running uploads in one table under a mutex, with a counter that orders first
 * registrations against completions. An upload enters through register_upload, has its entry
 * updated by identifier while it runs, and leaves through remove. The setters pass over an
 * identifier that is not registered, while request_pause answers an error. For the closing
 * program, saved_states and completed_states join the live entries with the states that remove set
 * aside.
 */
#include "upload/pause_registry.h"

#include "telemetry/log.h"

namespace kv::upload {

PauseFlag UploadPauseRegistry::register_upload(const std::string& upload_id, std::string saved_state) {
  std::lock_guard lk(mu_);
  // Starts from pause_all_, so an upload registered once the close has begun is paused from the
  // outset.
  auto flag = std::make_shared<std::atomic<bool>>(pause_all_);
  // try_emplace keeps the number of the first registration. If A registers at 1, B at 2 and B
  // completes at 3, registering A again leaves its 1, so delivered_by still names B to A.
  begun_.try_emplace(upload_id, ++clock_);
  entries_[upload_id] = Entry{flag, std::move(saved_state)};
  return flag;
}

void UploadPauseRegistry::remove(const std::string& upload_id) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(upload_id);
  if (it == entries_.end()) return;
  // An upload that ends while the program closes leaves the state it ended with for the close:
  // the one it stopped with, or the one of an upload that completed.
  if (pause_all_ && !it->second.saved_state.empty())
    (it->second.completed ? completed_ : stopped_).push_back(std::move(it->second.saved_state));
  // State and entry move under one lock, so a reader during the close never finds the state in
  // both places or in neither.
  entries_.erase(it);
}

void UploadPauseRegistry::set_saved_state(const std::string& upload_id, std::string saved_state) {
  std::lock_guard lk(mu_);
  if (auto it = entries_.find(upload_id); it != entries_.end()) it->second.saved_state = std::move(saved_state);
}

void UploadPauseRegistry::set_completed(const std::string& upload_id, std::optional<ArchivePlace> place) {
  std::lock_guard lk(mu_);
  if (auto it = entries_.find(upload_id); it != entries_.end()) it->second.completed = true;
  // Kept even when the entry is already gone; a later delivery to the same place replaces the
  // earlier one.
  if (place) delivered_.insert_or_assign(std::move(*place), std::pair{upload_id, ++clock_});
}

std::optional<std::string> UploadPauseRegistry::delivered_by(const ArchivePlace& place, const std::string& upload_id) {
  std::lock_guard lk(mu_);
  auto it = delivered_.find(place);
  // An upload's own delivery does not count against it.
  if (it == delivered_.end() || it->second.first == upload_id) return std::nullopt;
  auto begun = begun_.find(upload_id);
  if (begun != begun_.end() && begun->second > it->second.second) return std::nullopt;
  return it->second.first;
}

void UploadPauseRegistry::set_finishing(const std::string& upload_id) {
  std::lock_guard lk(mu_);
  if (auto it = entries_.find(upload_id); it != entries_.end()) it->second.finishing = true;
}

std::expected<void, std::string> UploadPauseRegistry::request_pause(const std::string& upload_id) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(upload_id);
  if (it == entries_.end()) return std::unexpected("Backend upload not found with id: " + upload_id);
  it->second.flag->store(true);
  return {};
}

void UploadPauseRegistry::pause_all() {
  std::lock_guard lk(mu_);
  pause_all_ = true;
  for (auto& [id, entry] : entries_) entry.flag->store(true);
}

std::vector<std::string> UploadPauseRegistry::saved_states() {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& [id, entry] : entries_)
    if (!entry.saved_state.empty() && !entry.completed) out.push_back(entry.saved_state);
  out.insert(out.end(), stopped_.begin(), stopped_.end());
  return out;
}

std::vector<std::string> UploadPauseRegistry::completed_states() {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& [id, entry] : entries_)
    if (!entry.saved_state.empty() && entry.completed) out.push_back(entry.saved_state);
  out.insert(out.end(), completed_.begin(), completed_.end());
  return out;
}

std::vector<std::string> UploadPauseRegistry::finishing_states() {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& [id, entry] : entries_)
    if (!entry.saved_state.empty() && entry.finishing && !entry.completed) out.push_back(entry.saved_state);
  return out;
}

std::expected<void, std::string> request_upload_pause(UploadPauseRegistry& registry, const std::string& upload_id) {
  auto r = registry.request_pause(upload_id);
  if (r) telemetry::debug_log([&] { return "   Pause flag set for backend upload: " + upload_id; });
  return r;
}

}  // namespace kv::upload
