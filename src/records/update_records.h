// Records of the self-update: the pre-flight report, the installation kind, the outcome of the
// last update attempt, the marker "update-attempt.json" written before an installation, and the
// refused package kept in "refused-update.json".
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

// "refused-update.json": the package the feed offered for `version`, with the signature text the
// feed gave it, that did not pass its signature checks, and the refusal as the user was told it.
struct RefusedPackage {
  std::string version;
  std::string signature;
  std::string reason;
};

rec::Decoded<RefusedPackage> read_refused_package_json(std::string_view text);

// The answer of `get_refused_update`: the offered version whose package is not offered for
// installing, and why: refused for its signature (it stays refused until the feed offers another),
// or, with `retry_later`, not downloaded intact by this start's check (tried again at the next).
struct RefusedUpdate {
  std::string version;
  std::string reason;
  bool retry_later = false;
};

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
  static constexpr auto fields =
      std::make_tuple(req("status", &R::status), opt("attempted_version", &R::attempted_version),
                      opt("current_version", &R::current_version));
};
template <>
struct kv::rec::RecordTraits<kv::records::UpdateMarker> {
  using R = kv::records::UpdateMarker;
  static constexpr std::string_view name = "UpdateMarker";
  static constexpr auto fields =
      std::make_tuple(req("target_version", &R::target_version), req("started_at_ms", &R::started_at_ms));
};
template <>
struct kv::rec::RecordTraits<kv::records::RefusedPackage> {
  using R = kv::records::RefusedPackage;
  static constexpr std::string_view name = "RefusedPackage";
  static constexpr auto fields =
      std::make_tuple(req("version", &R::version), req("signature", &R::signature), req("reason", &R::reason));
};
template <>
struct kv::rec::RecordTraits<kv::records::RefusedUpdate> {
  using R = kv::records::RefusedUpdate;
  static constexpr std::string_view name = "RefusedUpdate";
  static constexpr auto fields =
      std::make_tuple(req("version", &R::version), req("reason", &R::reason), req("retry_later", &R::retry_later));
};
