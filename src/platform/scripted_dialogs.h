// File and folder pickers answered from a script instead of the screen, for end-to-end runs of the
// real window (the program takes one only when started for automation). Each dialog takes the first
// line of the answers file and removes it: "cancel" answers as a cancelled dialog, a line ending in
// "/" answers a save dialog with that folder and the proposed file name, any other line is the
// chosen path. With no line left the dialog fails. Every request is noted in "<answers file>.asked"
// (kind, title, filters), one JSON line each. Both files are on the `env` given. Any thread; one
// dialog is answered at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "env/env.h"
#include "platform/dialog_service.h"

namespace kv::platform {

class ScriptedDialogService : public DialogService {
 public:
  ScriptedDialogService(std::filesystem::path answers_file, env::Env& env)
      : file_(std::move(answers_file)), env_(env) {}
  std::expected<void, std::string> show(DialogKind kind, DialogRequest request, DialogDone done) override;

 private:
  void note_request(DialogKind kind, const DialogRequest& request);
  std::filesystem::path file_;
  env::Env& env_;
  std::mutex mu_;
};

}  // namespace kv::platform
