// Self-update commands.
#include "shell/command.h"
#include "records/dialog_records.h"

namespace kv::shell {

void add_update_commands(std::vector<Command>& t) {
  t.push_back({"get_install_kind", Kind::Sync, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"check_for_update", Kind::Async, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"check_update_preflight", Kind::Async, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"download_and_install_update", Kind::Async, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"get_last_update_result", Kind::Async, [](const Args& a, App&) -> Reply { return not_built(a); }});
}

}  // namespace kv::shell
