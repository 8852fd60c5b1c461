#include "shell/running_work.h"

#include <array>
#include <utility>

namespace kv::shell {

namespace {

struct KindRow {
  WorkKind kind;
  std::string_view name;
};
constexpr std::array<KindRow, 5> kKinds{{{WorkKind::Export, "export"},
                                          {WorkKind::Archive, "archive"},
                                          {WorkKind::Upload, "upload"},
                                          {WorkKind::Decryption, "decryption"},
                                          {WorkKind::Import, "import"}}};

struct CommandRow {
  std::string_view command;
  WorkKind kind;
};
constexpr std::array<CommandRow, 11> kCommands{{
    {"streaming_csv_export", WorkKind::Export},
    {"streaming_ndjson_export", WorkKind::Export},
    {"streaming_excel_export", WorkKind::Export},
    {"streaming_database_export", WorkKind::Export},
    {"create_dataset_archive", WorkKind::Archive},
    {"upload_to_s3_via_backend_api", WorkKind::Upload},
    {"resume_backend_api_upload_cmd", WorkKind::Upload},
    {"decrypt_csv", WorkKind::Decryption},
    {"decrypt_csv_batch", WorkKind::Decryption},
    {"import_csv_to_sqlserver", WorkKind::Import},
    {"streamlined_csv_import", WorkKind::Import},
}};

}  // namespace

std::optional<WorkKind> work_kind_of_command(std::string_view command) {
  for (const auto& row : kCommands)
    if (row.command == command) return row.kind;
  return std::nullopt;
}

std::string_view work_kind_name(WorkKind kind) {
  for (const auto& row : kKinds)
    if (row.kind == kind) return row.name;
  return "work";
}

std::optional<WorkKind> work_kind_from_name(std::string_view name) {
  for (const auto& row : kKinds)
    if (row.name == name) return row.kind;
  return std::nullopt;
}

RunningWork& RunningWork::shared() {
  static RunningWork* work = new RunningWork();  // tasks may outlive main
  return *work;
}

std::shared_ptr<void> RunningWork::begin(WorkKind kind) {
  {
    std::lock_guard lk(mu_);
    ++counts_[kind];
  }
  return std::shared_ptr<void>(nullptr, [this, kind](void*) {
    std::lock_guard lk(mu_);
    if (auto it = counts_.find(kind); it != counts_.end() && --it->second == 0) counts_.erase(it);
  });
}

std::map<WorkKind, std::size_t> RunningWork::running() const {
  std::lock_guard lk(mu_);
  return counts_;
}

bool RunningWork::idle() const {
  std::lock_guard lk(mu_);
  return counts_.empty();
}

}  // namespace kv::shell
