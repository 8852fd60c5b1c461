// The notices waiting for the page (shell/notices.h).
#include "shell/command.h"
#include "shell/notices.h"

namespace kv::shell {

void add_notice_commands(std::vector<Command>& t) {
  t.push_back(typed("take_pending_notices", Kind::Sync,
                    [](const NoArgs&, App&) -> Answer<std::vector<Notice>> { return Notices::shared().take(); }));
}

}  // namespace kv::shell
