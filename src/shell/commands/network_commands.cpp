// Proxy settings and the connection test.
#include <fstream>
#include <sstream>

#include "net/connection_test.h"
#include "net/network_settings.h"
#include "records/network_views.h"
#include "shell/command.h"

namespace kv::shell {
namespace {

// The addresses the connection test needs from "config.json" (the installed file first, then the
// user's). Stands in until the configuration loader is shared.
std::expected<net::ServiceAddresses, std::string> service_addresses(const App& app) {
  auto read = [](const std::filesystem::path& p) -> std::optional<std::string> {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  auto extract = [](const json::Value& v) {
    net::ServiceAddresses a;
    if (const auto* aws = v.find("aws"); aws && aws->is_object())
      if (const auto* r = aws->find("region"); r && r->is_string()) a.region = r->as_string();
    if (const auto* api = v.find("api"); api && api->is_object()) {
      a.has_api = true;
      if (const auto* u = api->find("uploadEndpoint"); u && u->is_string()) a.upload_endpoint = u->as_string();
      if (const auto* k = api->find("kmsEndpoint"); k && k->is_string()) a.kms_endpoint = k->as_string();
    }
    return a;
  };
  if (!app.paths.resources.empty()) {
    if (auto text = read(app.paths.resources / "config.json")) {
      if (auto v = json::parse(*text); v && v->is_object()) return extract(*v);
    }
  }
  if (app.paths.roaming.empty()) return std::unexpected(std::string("Failed to get app config directory: no home folder"));
  auto path = app.paths.roaming / "config.json";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return std::unexpected(std::string("No config file found. Please ensure config.json exists in the application resources."));
  auto text = read(path);
  if (!text) return std::unexpected("Failed to read config at " + json::quote(path.string()) + ": cannot open the file");
  auto v = json::parse(*text);
  if (!v) return std::unexpected("Failed to parse config at " + json::quote(path.string()) + ": " + v.error());
  return extract(*v);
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
                 KV_TRY(auto addresses, service_addresses(app));
                 auto probe = net::make_system_probe();
                 return ok(net::run_connection_test(addresses, std::string(app_version()), *probe));
               }});
}

}  // namespace kv::shell
