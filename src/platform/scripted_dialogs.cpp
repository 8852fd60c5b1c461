#include "platform/scripted_dialogs.h"

#include <fstream>
#include <sstream>

#include "files/atomic_write.h"

namespace kv::platform {

std::expected<void, std::string> ScriptedDialogService::show(DialogKind kind, DialogRequest request, DialogDone done) {
  std::string line;
  {
    std::lock_guard lk(mu_);
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::unexpected("no test answers file at " + file_.string());
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    auto end = all.find('\n');
    if (all.empty()) return std::unexpected(std::string("no test answer is waiting for this dialog"));
    line = all.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string rest = end == std::string::npos ? std::string() : all.substr(end + 1);
    if (auto w = files::replace_file_contents(file_, rest); !w) return std::unexpected(w.error());
  }
  if (line == "cancel") {
    done(std::nullopt);
  } else if (kind == DialogKind::SaveFile && line.ends_with('/')) {
    done(line + request.initial_name.value_or("untitled"));
  } else {
    done(line);
  }
  return {};
}

}  // namespace kv::platform
