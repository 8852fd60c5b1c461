// The two proxy commands: the settings page's view of the proxy settings (configured, detected,
// from the environment) and saving the configured proxy to "network.json". Main thread.
#include "net/proxy_settings.h"

#include <cerrno>

#include "core/text.h"
#include "env/atomic_write.h"
#include "net/network.h"
#include "telemetry/log.h"

namespace kv::net {

using telemetry::Level;
using telemetry::log_event;

namespace {

// The file through the one whole-file replace, by way of "network.json.tmp": a failed write leaves
// the earlier file as it was. New files are readable by their owner only, and so is a file that
// holds a proxy password.
std::expected<void, std::string> write_settings_file(env::Env& env, const std::filesystem::path& path,
                                                     std::string_view text, bool holds_secret) {
  env::ReplaceOptions options;
  options.temp = std::filesystem::path(path).replace_extension("json.tmp");
  options.new_file_mode = 0600;
  if (holds_secret) options.mode = 0600;
  if (auto r = env::replace_file(env, path, text, options); !r) return std::unexpected(r.error().error.message());
  return {};
}

}  // namespace

records::ProxySettingsView get_proxy_settings(const Network& network) {
  records::ProxySettingsView view;
  auto snap = network.settings().snapshot();
  auto sys = proxy::system_proxy_config(network.discovery());
  if (sys) {
    using K = proxy::AutoProxyResult::Kind;
    auto detected = [&] {
      auto r = proxy::auto_proxy_for_url(network.discovery(), std::string(kProxyProbeUrl));
      if (r.kind == K::Proxy) view.detectedProxy = r.text;
    };
    if (sys->autoConfigUrl) {
      view.detectedSource = "pac";
      detected();
    } else if (sys->autoDetect) {
      view.detectedSource = "wpad";
      detected();
    } else if (sys->proxy) {
      view.detectedSource = "static";
      view.detectedProxy = proxy::parse_proxy_list(*sys->proxy);
    }
  }
  view.detectedProxy = redact_proxy_url_opt(view.detectedProxy);
  view.settingsPath = network.settings().path_text();
  view.envProxy = redact_proxy_url_opt(env_https_proxy());
  view.proxyUrl = redact_proxy_url_opt(snap.proxyUrl);
  view.noProxy = snap.noProxy;
  return view;
}

std::expected<void, std::string> set_proxy_settings(const Network& network, std::optional<std::string> proxy_url,
                                                    std::optional<std::string> no_proxy) {
  auto clean = [](std::optional<std::string>& s) {
    if (!s) return;
    *s = std::string(text::trim(*s));
    if (s->empty()) s.reset();
  };
  clean(proxy_url);
  clean(no_proxy);

  NetworkSettingsStore& store = network.settings();
  auto before = store.snapshot();
  // The page shows a stored address with its password hidden; getting that form back means the
  // address was left as it was.
  if (proxy_url && before.proxyUrl && *proxy_url != *before.proxyUrl &&
      *proxy_url == redact_proxy_url(*before.proxyUrl))
    proxy_url = before.proxyUrl;

  if (proxy_url) {
    if (auto p = parse_proxy_url(*proxy_url); !p)
      return std::unexpected("That proxy address isn't valid: " + p.error() +
                             ". Use the form http://proxy.example.com:8080");
  }

  NetworkSettings next{proxy_url, no_proxy, before.caBundlePath};
  auto path = store.set_proxy(next.proxyUrl, next.noProxy, next.caBundlePath);
  network.proxy_answers().clear();

  if (!path) return std::unexpected(std::string("Cannot work out where to save network settings on this machine."));
  env::Env& env = store.env();
  if (auto parent = path->parent_path(); !parent.empty()) {
    if (auto made = env.create_private_directories(parent); !made)
      return std::unexpected("Could not create " + parent.string() + ": " + made.error().message());
  }
  if (!next.empty()) {
    std::string text = rec::to_pretty_json(next);
    if (auto w =
            write_settings_file(env, *path, text, next.proxyUrl && redact_proxy_url(*next.proxyUrl) != *next.proxyUrl);
        !w)
      return std::unexpected("Could not write " + path->string() + ": " + w.error());
  } else if (auto removed = env.remove(*path); !removed && removed.error().code != ENOENT) {
    return std::unexpected("Could not clear " + path->string() + ": " + removed.error().message());
  }
  log_event(Level::Info, "proxy_settings_saved", {{"configured", next.proxyUrl ? "true" : "false"}});
  return {};
}

}  // namespace kv::net
