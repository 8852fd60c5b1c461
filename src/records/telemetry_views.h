// Records of the logging and diagnostics commands: the status view, the bundle result and the
// enhanced-logging settings file. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"

namespace kv::records {

// Reply of `telemetry_get_diagnostics` and `telemetry_set_enhanced_logging`.
struct TelemetryStatus {
  bool enhanced = false;
  std::optional<std::string> expires_at;
  std::optional<std::string> last_ship_ok;
  std::uint32_t consecutive_failures = 0;
  std::optional<std::string> last_failure;
  std::uint64_t dropped_events = 0;
  std::uint64_t queued_events = 0;
};

// Reply of `telemetry_export_bundle`.
struct DiagnosticBundleResult {
  std::string path;
  std::uint64_t bytes = 0;
  std::vector<std::string> files;
};

// "diagnostics.json": the end of the enhanced-logging window, when one is open.
struct DiagnosticsFile {
  std::optional<std::string> enhanced_logging_until;
};

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::TelemetryStatus> {
  using T = kv::records::TelemetryStatus;
  static constexpr std::string_view name = "TelemetryStatus";
  static constexpr auto fields = std::make_tuple(
      req("enhanced", &T::enhanced), opt("expiresAt", &T::expires_at), opt("lastShipOk", &T::last_ship_ok),
      req("consecutiveFailures", &T::consecutive_failures), opt("lastFailure", &T::last_failure),
      req("droppedEvents", &T::dropped_events), req("queuedEvents", &T::queued_events));
};

template <>
struct kv::rec::RecordTraits<kv::records::DiagnosticBundleResult> {
  using T = kv::records::DiagnosticBundleResult;
  static constexpr std::string_view name = "DiagnosticBundleResult";
  static constexpr auto fields =
      std::make_tuple(req("path", &T::path), req("bytes", &T::bytes), req("files", &T::files));
};

template <>
struct kv::rec::RecordTraits<kv::records::DiagnosticsFile> {
  using T = kv::records::DiagnosticsFile;
  static constexpr std::string_view name = "DiagnosticsFile";
  static constexpr auto fields = std::make_tuple(opt("enhancedLoggingUntil", &T::enhanced_logging_until, true));
};
