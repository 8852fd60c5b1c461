/*
 * Keeps a registry of the long work in progress and works out what each piece reads and writes.
 * Fixed tables turn a command's name into a kind and into the place where its JSON arguments name
 * its files. Starting work registers an item, which then receives the open, commit and abandon
 * events of its outputs and passes commits on to the page's holds. A snapshot copies items and
 * holds together under the registry's lock, and the counts are computed from that copy. Where both
 * locks are needed, the registry's is taken before an item's.
 */
#include "shell/running_work.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "env/env.h"
#include "env/staged_output.h"
#include "shell/app.h"

namespace kv::shell {

namespace fs = std::filesystem;

namespace {

struct KindRow {
  WorkKind kind;
  std::string_view name;
};
// Read in both directions, kind to name and name to kind, so kinds and names must each stay
// unique.
constexpr std::array<KindRow, 5> kKinds{{{WorkKind::Export, "export"},
                                         {WorkKind::Archive, "archive"},
                                         {WorkKind::Upload, "upload"},
                                         {WorkKind::Decryption, "decryption"},
                                         {WorkKind::Import, "import"}}};

// The commands that do long work, and where their arguments name what they work on.
enum class Names { ExportOutput, Archive, UploadArchive, UploadState, Decryption, DecryptionBatch, Import };
struct CommandRow {
  std::string_view command;
  WorkKind kind;
  Names names;
};
// A command without a row counts as quick work: it has no kind and an empty subject. The array's
// size is written out, so a new row needs the number raised too.
constexpr std::array<CommandRow, 11> kCommands{{
    {"streaming_csv_export", WorkKind::Export, Names::ExportOutput},
    {"streaming_ndjson_export", WorkKind::Export, Names::ExportOutput},
    {"streaming_excel_export", WorkKind::Export, Names::ExportOutput},
    {"streaming_database_export", WorkKind::Export, Names::ExportOutput},
    {"create_dataset_archive", WorkKind::Archive, Names::Archive},
    {"upload_to_s3_via_backend_api", WorkKind::Upload, Names::UploadArchive},
    {"resume_backend_api_upload_cmd", WorkKind::Upload, Names::UploadState},
    {"decrypt_csv", WorkKind::Decryption, Names::Decryption},
    {"decrypt_csv_batch", WorkKind::Decryption, Names::DecryptionBatch},
    {"import_csv_to_sqlserver", WorkKind::Import, Names::Import},
    {"streamlined_csv_import", WorkKind::Import, Names::Import},
}};

// The pointer refers to the constant table, so it stays valid; null means the command is not
// listed.
const CommandRow* command_row(std::string_view command) {
  for (const auto& row : kCommands)
    if (row.command == command) return &row;
  return nullptr;
}

// Follows the keys down through nested objects, so {"config", "output_file_path"} reads
// args.config.output_file_path. A missing step, a non-object on the way or a final value that is
// not a string gives an empty text.
std::string text_at(const json::Value* v, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (!v || !v->is_object()) return {};
    v = v->find(key);
  }
  return v && v->is_string() ? v->as_string() : std::string();
}

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }
std::string folder_of(const std::string& path) { return fs::path(path).parent_path().string(); }

// The one folder that holds every file, or "".
std::string common_folder(const std::vector<std::string>& files) {
  if (files.empty()) return {};
  // Folders are compared as text: /a/x.csv and /a/y.csv give /a, while adding /b/z.csv gives an
  // empty result.
  const std::string first = folder_of(files.front());
  for (const auto& f : files)
    if (folder_of(f) != first) return {};
  return first;
}

bool exists(env::Env& env, const std::string& path) { return !path.empty() && env.stat(path).has_value(); }

// What a command of long work (or the page's hold of a road) is answered once the program is
// closing: the page's next step after the close was confirmed.
std::string closing_refusal(WorkKind kind) {
  // An import is called "CSV import" in the sentence; the other kinds use their table name.
  const std::string_view what = kind == WorkKind::Import ? std::string_view("CSV import") : work_kind_name(kind);
  return std::string(kProductName) + " is closing, so this " + std::string(what) + " was not started";
}

}  // namespace

std::optional<WorkKind> work_kind_of_command(std::string_view command) {
  if (const auto* row = command_row(command)) return row->kind;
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

WorkSubject work_subject_of(std::string_view command, const json::Value* args) {
  const auto* row = command_row(command);
  WorkSubject s;
  if (!row) return s;
  // The path is moved last, after the name and folder have been read from it. An empty path adds
  // no planned file.
  auto one_file = [&](std::string path) {
    s.name = file_name(path);
    s.folder = folder_of(path);
    if (!path.empty()) s.files.push_back(std::move(path));
  };
  switch (row->names) {
    case Names::ExportOutput:
    case Names::Archive:
      one_file(text_at(args, {"config", row->names == Names::Archive ? "archive_path" : "output_file_path"}));
      break;
    case Names::UploadArchive:
      s.archive = text_at(args, {"archivePath"});
      s.name = file_name(s.archive);
      break;
    case Names::UploadState:
      // The saved state is itself JSON inside a string argument, so it is parsed first. If parsing
      // fails, the archive and the name stay empty.
      if (auto state = json::parse(text_at(args, {"uploadStateJson"}))) s.archive = text_at(&*state, {"archive_path"});
      s.name = file_name(s.archive);
      break;
    case Names::Decryption:
      one_file(text_at(args, {"config", "output_file_path"}));
      // Replaces the output's name set just above: a decryption is named after its input, while
      // its folder and planned file stay those of the output.
      s.name = file_name(text_at(args, {"config", "input_file_path"}));
      break;
    case Names::DecryptionBatch: {
      const json::Value* config = args && args->is_object() ? args->find("config") : nullptr;
      const json::Value* files = config && config->is_object() ? config->find("files") : nullptr;
      std::vector<std::string> inputs;
      if (files && files->is_array())
        for (const auto& f : files->as_array()) {
          inputs.push_back(file_name(text_at(&f, {"input_file_path"})));
          if (auto out = text_at(&f, {"output_file_path"}); !out.empty()) s.files.push_back(std::move(out));
        }
      // One entry is shown by its input's name, three as "3 files". Entries without an input path
      // count too, and a missing list gives "0 files".
      s.name = inputs.size() == 1 ? inputs.front() : std::to_string(inputs.size()) + " files";
      s.folder = common_folder(s.files);
      break;
    }
    case Names::Import:
      s.name = text_at(args, {"config", "database_config", "database"});
      s.folder = text_at(args, {"config", "folder_path"});
      break;
  }
  return s;
}

// ---- one piece of work

class RunningWork::Item final : public env::OutputWatcher {
 public:
  Item(RunningWork& owner, WorkKind kind, WorkSubject subject)
      : owner_(owner), kind_(kind), subject_(std::move(subject)) {}

  WorkKind kind() const { return kind_; }

  void opened(const std::string& target, bool append, bool existed) override {
    std::lock_guard lk(mu_);
    // Each opening adds its own entry, so a file opened again after being abandoned appears twice,
    // each entry with its own state.
    files_.push_back({target, WorkFile::State::Open, append, existed});
  }
  void committed(const std::string& target) override {
    // settle releases the item's lock before the registry's is taken. Holding both here would
    // reverse the order snapshot uses and could deadlock.
    settle(target, WorkFile::State::Kept);
    owner_.committed(*this, target);
  }
  void abandoned(const std::string& target) override { settle(target, WorkFile::State::Dropped); }

  // `env`: where the planned files that are not open yet are looked for.
  WorkSnapshot::Item snapshot(env::Env& env) const {
    WorkSnapshot::Item out{kind_, subject_, {}};
    {
      // Only the copy needs the lock; the planned files are looked up on disk after it is
      // released, so output events need not wait for that.
      std::lock_guard lk(mu_);
      out.files = files_;
    }
    for (const auto& planned : subject_.files)
      if (std::none_of(out.files.begin(), out.files.end(), [&](const WorkFile& f) { return f.path == planned; }))
        out.files.push_back({planned, WorkFile::State::Planned, false, exists(env, planned)});
    return out;
  }

 private:
  void settle(const std::string& target, WorkFile::State state) {
    std::lock_guard lk(mu_);
    // Searches from the newest entry and changes only one still open, so an earlier opening of the
    // same path keeps its final state.
    for (auto it = files_.rbegin(); it != files_.rend(); ++it)
      if (it->path == target && it->state == WorkFile::State::Open) {
        it->state = state;
        return;
      }
  }

  RunningWork& owner_;
  const WorkKind kind_;
  const WorkSubject subject_;
  mutable std::mutex mu_;
  std::vector<WorkFile> files_;
};

// ---- the registry

std::expected<std::shared_ptr<env::OutputWatcher>, std::string> RunningWork::begin(WorkKind kind, WorkSubject subject) {
  if (!outputs_.check_open()) return std::unexpected(closing_refusal(kind));
  auto* item = new Item(*this, kind, std::move(subject));
  {
    std::lock_guard lk(mu_);
    items_.push_back(item);
  }
  // The handle's deleter removes the item from the list before freeing it, because snapshot
  // follows these raw pointers under the lock. The registry must therefore outlive every handle.
  return std::shared_ptr<Item>(item, [this](Item* i) {
    ended(i);
    delete i;
  });
}

void RunningWork::ended(Item* item) {
  std::lock_guard lk(mu_);
  std::erase(items_, item);
}

void RunningWork::committed(const Item& item, const std::string& path) {
  std::lock_guard lk(mu_);
  const std::string folder = folder_of(path);
  for (auto& h : held_) {
    // A hold with no folder accepts commits from any folder; otherwise the file's parent must
    // match the hold's folder exactly.
    if (!h.hold.folder.empty() && h.hold.folder != folder) continue;
    // Under an export hold a finished archive is stored apart from the exported files, and a later
    // one replaces it.
    if (h.kind == WorkKind::Export && item.kind() == WorkKind::Archive)
      h.archive = path;
    else if (h.kind == item.kind())
      h.kept.push_back(path);
  }
}

std::optional<std::string> RunningWork::hold(WorkHold hold) {
  auto kind = work_kind_from_name(hold.kind);
  // Names of other kinds, such as "upload", are refused as well, since only exports and
  // decryptions can be held.
  if (!kind || (*kind != WorkKind::Export && *kind != WorkKind::Decryption))
    return "A hold names the kind of its work: \"export\" or \"decryption\", not \"" + hold.kind + "\"";
  if (hold.work_id.empty()) return std::string("A hold needs the id of its work");
  if (!outputs_.check_open()) return closing_refusal(*kind);
  std::lock_guard lk(mu_);
  // Replacing a hold also discards the kept files and archive gathered under the old one. The id
  // is compared before the hold is moved into the list.
  std::erase_if(held_, [&](const HeldState& h) { return h.hold.work_id == hold.work_id; });
  held_.push_back({*kind, std::move(hold), {}, {}});
  return std::nullopt;
}

void RunningWork::release(std::string_view work_id) {
  std::lock_guard lk(mu_);
  std::erase_if(held_, [&](const HeldState& h) { return h.hold.work_id == work_id; });
}

void RunningWork::release_all() {
  std::lock_guard lk(mu_);
  held_.clear();
}

WorkSnapshot RunningWork::snapshot() const {
  WorkSnapshot s;
  std::vector<Item*> items;
  {
    // This lock stays held while every item is copied, including its file lookups, so handles
    // being dropped and new work wait until the copy is done.
    std::lock_guard lk(mu_);
    items = items_;
    for (const auto& h : held_) s.held.push_back({h.kind, h.hold, h.kept, h.archive});
    // Each item is read under the lock: it cannot end meanwhile.
    for (const auto* i : items) s.items.push_back(i->snapshot(env_));
  }
  return s;
}

bool hold_covers(const WorkSnapshot::Held& held, const WorkSnapshot::Item& item) {
  const bool kind_matches = held.kind == WorkKind::Export
                                ? item.kind == WorkKind::Export || item.kind == WorkKind::Archive
                                : item.kind == held.kind;
  if (!kind_matches) return false;
  if (held.hold.folder.empty()) return true;
  // Without planned files, the subject's own folder decides.
  if (item.subject.files.empty()) return item.subject.folder == held.hold.folder;
  // One file outside the hold's folder leaves the whole item uncovered, so a batch writing to /a
  // and /b is counted beside a hold on /a.
  return std::all_of(item.subject.files.begin(), item.subject.files.end(),
                     [&](const std::string& f) { return folder_of(f) == held.hold.folder; });
}

std::map<WorkKind, std::size_t> RunningWork::running() const { return work_counts(snapshot()); }

// With an export hold on /d, an export to /d/a.csv, an archive at /d/a.zip and an upload, the
// result is one export and one upload: the hold covers the first two. A kind that has nothing
// running gets no entry.
std::map<WorkKind, std::size_t> work_counts(const WorkSnapshot& s) {
  std::map<WorkKind, std::size_t> counts;
  for (const auto& h : s.held) ++counts[h.kind];
  for (const auto& i : s.items)
    if (std::none_of(s.held.begin(), s.held.end(), [&](const WorkSnapshot::Held& h) { return hold_covers(h, i); }))
      ++counts[i.kind];
  return counts;
}

bool RunningWork::idle() const {
  std::lock_guard lk(mu_);
  // A hold alone keeps this false, so the pause between two commands of a held run does not look
  // idle.
  return items_.empty() && held_.empty();
}

}  // namespace kv::shell
