// The long work the program is doing for the page right now (exports, archives, uploads,
// decryptions, CSV imports), so that closing the window can ask first and say what it stops. The
// dispatcher marks each such command from the moment it is taken until its answer has gone out.
// Process-wide; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::shell {

enum class WorkKind { Export, Archive, Upload, Decryption, Import };

// The kind of work a command does, or none for the quick ones.
std::optional<WorkKind> work_kind_of_command(std::string_view command);

// "export", "archive", "upload", "decryption", "import": the names in the interruption record.
std::string_view work_kind_name(WorkKind kind);
std::optional<WorkKind> work_kind_from_name(std::string_view name);

class RunningWork {
 public:
  static RunningWork& shared();

  // Counts one piece of work of `kind` as running until the returned handle is dropped.
  std::shared_ptr<void> begin(WorkKind kind);
  // How many of each kind run now (kinds with none are left out), in the order of WorkKind.
  std::map<WorkKind, std::size_t> running() const;
  bool idle() const;

 private:
  mutable std::mutex mu_;
  std::map<WorkKind, std::size_t> counts_;
};

}  // namespace kv::shell
