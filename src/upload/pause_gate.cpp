/*
 * Turns a set pause flag into one debug line, one progress event and one telemetry event, built
 * from the numbers the caller passes, and then refuses the part. Nothing is remembered here, so a
 * caller that asks again after a refusal reports the pause a second time.
 */
#include "upload/pause_gate.h"

#include "telemetry/log.h"
#include "upload/backend_calls.h"

namespace kv::upload {

bool PauseGate::part_may_start(const PartStart& at) {
  // Reads the shared atomic flag without the registry's mutex.
  if (!registration_.pause_requested()) return true;
  telemetry::debug_log([&] {
    // The resume's line carries a pause pictograph, the new upload's none.
    return std::string(mode_ == "resume" ? "\u23F8\uFE0F " : "") + "Upload paused at part " + std::to_string(at.part) +
           "/" + std::to_string(at.total_parts);
  });
  emit_progress(link_, upload_id_, at.total_bytes, at.bytes_sent, at.part, at.total_parts, "paused");
  telemetry::log_event(telemetry::Level::Info, "upload_paused",
                       {{"upload_id", upload_id_},
                        {"mode", std::string(mode_)},
                        {"part", std::to_string(at.part)},
                        {"parts", std::to_string(at.total_parts)},
                        {"bytes_sent", std::to_string(at.bytes_sent)},
                        {"bytes", std::to_string(at.total_bytes)},
                        {"duration_ms", std::to_string(at.duration.count())}});
  return false;
}

}  // namespace kv::upload
