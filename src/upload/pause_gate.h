// The one check the upload loop makes before it starts a part, for a new upload and a resume
// alike. Once a pause was requested no part starts: the gate reports the pause (the debug line,
// the "paused" progress event and `upload_paused`) and the caller ends with its saved state; parts
// already on their way finish first. With several parts in flight, every part start passes the
// gate, so the rule holds the same. Called on the thread that runs the upload.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "upload/pause_registry.h"
#include "upload/upload_link.h"

namespace kv::upload {

// Where the upload stands when it asks: the part about to start and what was sent before it.
struct PartStart {
  std::uint32_t part = 0;
  std::uint32_t total_parts = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t total_bytes = 0;
  std::chrono::milliseconds duration{0};  // as `upload_paused` reports it
};

class PauseGate {
 public:
  // `mode` is "new" or "resume", as the upload's telemetry names it.
  PauseGate(const PauseRegistration& registration, const UploadLink& link, std::string_view mode, std::string upload_id)
      : registration_(registration), link_(link), mode_(mode), upload_id_(std::move(upload_id)) {}

  // False once a pause was requested (reported here, once); true while the part may start.
  bool part_may_start(const PartStart& at);

 private:
  const PauseRegistration& registration_;
  const UploadLink& link_;
  std::string_view mode_;
  std::string upload_id_;
};

}  // namespace kv::upload
