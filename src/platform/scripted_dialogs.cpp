/*
 * Answers a dialog from the first line of a file, and writes the remaining lines back before
 * answering. `done` runs on the calling thread before `show` returns; on an error it is not called
 * at all.
 */
#include "platform/scripted_dialogs.h"

#include "core/json.h"
#include "env/atomic_write.h"

namespace kv::platform {

// Appends the request to "<answers file>.asked" as one JSON line, so that a test can see what the
// program asked for: {"kind": "file" | "folder" | "save", "title", "filters": [{name, extensions}]}.
void ScriptedDialogService::note_request(DialogKind kind, const DialogRequest& request) {
  json::Writer w;
  w.begin_object().key("kind").string(kind == DialogKind::PickFolder ? "folder"
                                      : kind == DialogKind::SaveFile ? "save"
                                                                     : "file");
  w.key("title").string(request.title).key("filters").begin_array();
  for (const auto& f : request.filters) {
    w.begin_object().key("name").string(f.name).key("extensions").begin_array();
    for (const auto& e : f.extensions) w.string(e);
    w.end_array().end_object();
  }
  w.end_array().end_object();
  // Failures here are ignored: the log is a side record and must not stop the dialog.
  if (auto out = env_.open_writable(file_.string() + ".asked", env::OpenMode::Append)) {
    (void)(*out)->append(w.take() + '\n');
    (void)(*out)->close();
  }
}

std::expected<void, std::string> ScriptedDialogService::show(DialogKind kind, DialogRequest request, DialogDone done) {
  std::string line;
  {
    // Held from reading to noting, so two threads cannot take the same line; released before
    // `done`, which may therefore open another dialog.
    std::lock_guard lk(mu_);
    auto text = env_.read_file(file_);
    if (!text) return std::unexpected("no test answers file at " + file_.string());
    std::string all = std::move(*text);
    auto end = all.find('\n');
    if (all.empty()) return std::unexpected(std::string("no test answer is waiting for this dialog"));
    line = all.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "a\nb\n" answers "a" and leaves "b\n"; a last line without a newline leaves the file empty.
    std::string rest = end == std::string::npos ? std::string() : all.substr(end + 1);
    if (auto w = env::replace_file_contents(file_, rest, env_); !w) return std::unexpected(w.error());
    note_request(kind, request);
  }
  if (line == "cancel") {
    done(std::nullopt);
  } else if (kind == DialogKind::SaveFile && line.ends_with('/')) {
    // "/tmp/out/" with the proposed name "a.csv" gives "/tmp/out/a.csv".
    done(line + request.initial_name.value_or("untitled"));
  } else {
    // Passed on unchecked, even an empty line.
    done(line);
  }
  return {};
}

}  // namespace kv::platform
