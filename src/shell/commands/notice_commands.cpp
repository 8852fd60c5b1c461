// The notices waiting for the page (shell/notices.h).
#include "core/json.h"
#include "shell/command.h"
#include "shell/notices.h"

namespace kv::shell {

void add_notice_commands(std::vector<Command>& t) {
  t.push_back({"take_pending_notices", Kind::Sync, [](const Args&, App&) -> Reply {
                 json::Writer w;
                 w.begin_array();
                 for (const auto& n : Notices::shared().take()) {
                   w.begin_object();
                   w.key("kind").string(n.kind);
                   w.key("message").string(n.message);
                   w.end_object();
                 }
                 w.end_array();
                 return Reply(w.take());
               }});
}

}  // namespace kv::shell
