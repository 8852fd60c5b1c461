// Proxy settings and the connection test.
#include "shell/command.h"
#include "records/dialog_records.h"

namespace kv::shell {

void add_network_commands(std::vector<Command>& t) {
  t.push_back({"get_proxy_settings", Kind::Sync, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"set_proxy_settings", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto proxy_url, a.opt_text("proxyUrl"));
                 KV_TRY(auto no_proxy, a.opt_text("noProxy"));
                 return not_built(a);
               }});
  t.push_back({"test_connection", Kind::Async, [](const Args& a, App&) -> Reply { return not_built(a); }});
}

}  // namespace kv::shell
