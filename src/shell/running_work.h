// The long work the program is doing for the page right now (exports, archives, uploads,
// decryptions, CSV imports), so that closing the window can ask first and say exactly what it
// stops and what it keeps. The dispatcher marks each such command from the moment it is taken
// until its answer has gone out, with what its arguments name and what becomes of the files it
// writes; the page holds the work of a whole road (an export run from its first file to its
// archive) so that the steps between two commands count too. The program's services hold the one
// it keeps; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/record.h"

namespace kv::env {
class Env;
class OutputWatcher;
class StagedOutputs;
}  // namespace kv::env

namespace kv::shell {

enum class WorkKind { Export, Archive, Upload, Decryption, Import };

// The kind of work a command does, or none for the quick ones.
std::optional<WorkKind> work_kind_of_command(std::string_view command);

// "export", "archive", "upload", "decryption", "import": the names in the interruption record.
std::string_view work_kind_name(WorkKind kind);
std::optional<WorkKind> work_kind_from_name(std::string_view name);

// A file a piece of work writes and what has become of it so far.
struct WorkFile {
  enum class State { Planned, Open, Kept, Dropped };
  std::string path;
  State state = State::Planned;
  bool append = false;
  bool existed = false;  // a file was at `path` before (when it opened; for planned ones, when asked)
};

// What one command works on, read from its arguments.
struct WorkSubject {
  std::string name;                // the file, archive, data set or database it is about
  std::string folder;              // where it writes, when one folder holds it all
  std::vector<std::string> files;  // the files it will write under their final names
  std::string archive;             // the archive an upload sends
};
WorkSubject work_subject_of(std::string_view command, const json::Value* args);

// The page's hold on a road of work (`hold_running_work`): an export run from the moment its
// folder is chosen until its archive is made, a decryption run with its retries.
struct WorkHold {
  std::string work_id;
  std::string kind;     // "export" or "decryption"
  std::string subject;  // the data set, or the files
  std::string folder;   // the folder its files go to ("" when they go to several)
};

// What runs at one moment.
struct WorkSnapshot {
  struct Item {
    WorkKind kind;
    WorkSubject subject;
    std::vector<WorkFile> files;  // every file it opened, and the planned ones it has not
    // An upload the upload service has taken on: its saved state is kept when it is stopped, so
    // that it can be resumed, once the state records its archive's fingerprint (`fingerprinted`),
    // which the close waits for. One that completed while the close waited (`completed`) leaves
    // nothing to resume.
    bool resumable = false;
    bool fingerprinted = false;
    bool completed = false;
    // Its last part is on its way and a pause no longer stops it: closing lets it complete.
    bool finishing = false;
  };
  struct Held {
    WorkKind kind;
    WorkHold hold;
    std::vector<std::string> kept;  // files of its kind completed in its folder while held
    std::string archive;            // its archive, completed while held
  };
  std::vector<Item> items;
  std::vector<Held> held;
  bool empty() const { return items.empty() && held.empty(); }
};

class RunningWork {
 public:
  // `outputs`: the program's outputs, which say whether it is closing; `env`: where the files a
  // piece of work plans are looked for. Both outlive this.
  RunningWork(const env::StagedOutputs& outputs, env::Env& env) : outputs_(outputs), env_(env) {}

  // Counts one piece of work of `kind` as running until the returned handle is dropped. While
  // the handle is also watching a thread's outputs (`env::WatchOutputs`), their fates are kept.
  // Once the program is closing (its outputs stopped for good, `StagedOutputs::stop`), no
  // new work starts: it is refused with a text that says so.
  std::expected<std::shared_ptr<env::OutputWatcher>, std::string> begin(WorkKind kind, WorkSubject subject = {});

  // The page's holds: a new hold with the id of one held replaces it; an unknown kind is refused,
  // and so is every hold once the program is closing.
  std::optional<std::string> hold(WorkHold hold);
  void release(std::string_view work_id);
  void release_all();  // the page was loaded again: its holds went with it

  // How many of each kind run now (kinds with none are left out), in the order of WorkKind; a
  // hold counts as one of its kind, and the commands it covers are not counted again.
  std::map<WorkKind, std::size_t> running() const;
  WorkSnapshot snapshot() const;
  bool idle() const;

 private:
  class Item;
  friend class Item;
  void ended(Item* item);
  void committed(const Item& item, const std::string& path);

  const env::StagedOutputs& outputs_;
  env::Env& env_;
  mutable std::mutex mu_;
  std::vector<Item*> items_;
  struct HeldState {
    WorkKind kind;
    WorkHold hold;
    std::vector<std::string> kept;
    std::string archive;
  };
  std::vector<HeldState> held_;
};

// Which of the snapshot's items a hold covers: the commands of its road (an export hold covers
// the exports and the archive writing into its folder).
bool hold_covers(const WorkSnapshot::Held& held, const WorkSnapshot::Item& item);

// How many of each kind a snapshot holds: a hold counts as one of its kind, and the commands it
// covers are not counted again.
std::map<WorkKind, std::size_t> work_counts(const WorkSnapshot& s);

}  // namespace kv::shell

template <>
struct kv::rec::RecordTraits<kv::shell::WorkHold> {
  using R = kv::shell::WorkHold;
  static constexpr std::string_view name = "RunningWorkHold";
  static constexpr auto fields = std::make_tuple(req("work_id", &R::work_id), req("kind", &R::kind),
                                                 req("subject", &R::subject), def("folder", &R::folder));
};
