// Proxy settings and the connection test.
#include "net/connection_test.h"
#include "net/network_settings.h"
#include "net/proxy_settings.h"
#include "records/network_views.h"
#include "shell/command.h"
#include "shell/load_config.h"
#include "shell/services.h"

namespace kv::shell {
namespace {

// Collects what the test should reach. The sign-in address comes from `app`, the others from the
// configuration.
net::ServiceAddresses service_addresses(const records::AppConfig& config, const App& app) {
  net::ServiceAddresses a;
  a.region = config.aws.region;
  a.sign_in_endpoint = app.sign_in_endpoint;
  // Without an "api" section `has_api` is not set here and both endpoints keep their initial
  // values, so readers should look at the flag before the endpoints.
  if (config.api) {
    a.has_api = true;
    a.upload_endpoint = config.api->upload_endpoint;
    a.kms_endpoint = config.api->kms_endpoint;
  }
  return a;
}

// Either value may be missing; the two are handed on separately, without a default being put in.
struct ProxyArgs {
  std::optional<std::string> proxy_url;
  std::optional<std::string> no_proxy;
  static constexpr auto fields =
      std::make_tuple(arg("proxyUrl", &ProxyArgs::proxy_url), arg("noProxy", &ProxyArgs::no_proxy));
};

}  // namespace

void add_network_commands(std::vector<Command>& t) {
  t.push_back(
      typed("get_proxy_settings", Kind::Sync, [](const NoArgs&, App& app) -> Answer<records::ProxySettingsView> {
        return net::get_proxy_settings(app.services.network);
      }));
  t.push_back(typed("set_proxy_settings", Kind::Sync, [](const ProxyArgs& a, App& app) -> Answer<Null> {
    if (auto r = net::set_proxy_settings(app.services.network, a.proxy_url, a.no_proxy); !r)
      return std::unexpected(r.error());
    return Null{};
  }));
  t.push_back(
      typed("test_connection", Kind::Async, [](const NoArgs&, App& app) -> Answer<records::ConnectionTestReport> {
        // Loaded first, because the addresses to test come from it; if loading fails, no probe is
        // made and the command answers with that error.
        KV_TRY(auto config, load_config(app));
        const net::Network& network = app.services.network;
        // Kept in a local variable because the test only borrows it through a reference, and it
        // must exist until the report is complete.
        auto probe = net::make_system_probe(network);
        return net::run_connection_test(network, service_addresses(config, app), std::string(app_version()), *probe);
      }));
}

}  // namespace kv::shell
