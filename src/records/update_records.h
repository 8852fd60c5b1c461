// Records of the self-update: the pre-flight report, the installation kind, the outcome of the
// last update attempt, and the marker "update-attempt.json" written before an installation.
// Plain values; readers and writers keep no state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace kv::records {

struct PreflightCheck {
  std::string id;  // e.g. "install_dir_writable"
  std::string name;
  bool passed = false;
  std::string detail;
  std::optional<std::string> it_action;
};

struct PreflightReport {
  bool ok = false;
  std::vector<PreflightCheck> checks;
};

struct InstallKind {
  bool managed = false;
  std::string install_dir;
  std::string reason;
};

// Every key is always written; the versions as null when not known.
struct LastUpdateResult {
  std::string status;  // "none", "failed" or "success"
  std::optional<std::string> attempted_version;
  std::optional<std::string> current_version;
};

// "update-attempt.json"
struct UpdateMarker {
  std::string target_version;
  std::uint64_t started_at_ms = 0;  // milliseconds since 1970-01-01T00:00:00Z
};

rec::Decoded<UpdateMarker> read_update_marker_json(std::string_view text);

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::PreflightCheck> {
  using R = kv::records::PreflightCheck;
  static constexpr std::string_view name = "PreflightCheck";
  static constexpr auto fields = std::make_tuple(req("id", &R::id), req("name", &R::name), req("passed", &R::passed),
                                                 req("detail", &R::detail), opt("it_action", &R::it_action));
};
template <>
struct kv::rec::RecordTraits<kv::records::PreflightReport> {
  using R = kv::records::PreflightReport;
  static constexpr std::string_view name = "PreflightReport";
  static constexpr auto fields = std::make_tuple(req("ok", &R::ok), req("checks", &R::checks));
};
template <>
struct kv::rec::RecordTraits<kv::records::InstallKind> {
  using R = kv::records::InstallKind;
  static constexpr std::string_view name = "InstallKind";
  static constexpr auto fields =
      std::make_tuple(req("managed", &R::managed), req("install_dir", &R::install_dir), req("reason", &R::reason));
};
template <>
struct kv::rec::RecordTraits<kv::records::LastUpdateResult> {
  using R = kv::records::LastUpdateResult;
  static constexpr std::string_view name = "LastUpdateResult";
  static constexpr auto fields = std::make_tuple(req("status", &R::status), opt("attempted_version", &R::attempted_version),
                                                 opt("current_version", &R::current_version));
};
template <>
struct kv::rec::RecordTraits<kv::records::UpdateMarker> {
  using R = kv::records::UpdateMarker;
  static constexpr std::string_view name = "UpdateMarker";
  static constexpr auto fields =
      std::make_tuple(req("target_version", &R::target_version), req("started_at_ms", &R::started_at_ms));
};
