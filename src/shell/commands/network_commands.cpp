// Proxy settings and the connection test.
#include "net/connection_test.h"
#include "net/network_settings.h"
#include "records/network_views.h"
#include "shell/command.h"
#include "shell/load_config.h"

namespace kv::shell {
namespace {

net::ServiceAddresses service_addresses(const records::AppConfig& config, const App& app) {
  net::ServiceAddresses a;
  a.region = config.aws.region;
  a.sign_in_endpoint = app.sign_in_endpoint;
  if (config.api) {
    a.has_api = true;
    a.upload_endpoint = config.api->upload_endpoint;
    a.kms_endpoint = config.api->kms_endpoint;
  }
  return a;
}

}  // namespace

void add_network_commands(std::vector<Command>& t) {
  t.push_back({"get_proxy_settings", Kind::Sync, [](const Args&, App&) -> Reply { return ok(net::get_proxy_settings()); }});
  t.push_back({"set_proxy_settings", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto proxy_url, a.opt_text("proxyUrl"));
                 KV_TRY(auto no_proxy, a.opt_text("noProxy"));
                 if (auto r = net::set_proxy_settings(std::move(proxy_url), std::move(no_proxy)); !r)
                   return std::unexpected(r.error());
                 return ok_null();
               }});
  t.push_back({"test_connection", Kind::Async, [](const Args&, App& app) -> Reply {
                 KV_TRY(auto config, load_config(app));
                 auto probe = net::make_system_probe();
                 return ok(net::run_connection_test(service_addresses(config, app), std::string(app_version()), *probe));
               }});
}

}  // namespace kv::shell
