// What this computer's own settings say about proxies: the desktop's proxy settings (GNOME, when
// present) or else the proxy environment variables, and the automatic configuration answer for a
// URL. Used to describe the system proxy and to pick a proxy per request. Any thread; nothing here
// holds a lock while it asks the desktop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::net::proxy {

// The current user's proxy configuration. Empty or blank texts count as absent.
struct SystemProxyConfig {
  std::optional<std::string> autoConfigUrl;  // proxy configuration script (PAC)
  std::optional<std::string> proxy;          // static list: "host:port" or "scheme=host:port;..."
  std::optional<std::string> proxyBypass;    // static bypass list, comma-separated
  bool autoDetect = false;                   // automatic discovery (WPAD) is on
};

// The automatic configuration's answer for one URL.
struct AutoProxyResult {
  enum class Kind { Proxy, Direct, Failed, NotConfigured };
  Kind kind = Kind::NotConfigured;
  std::string text;  // Proxy: the proxy URL; Failed: the reason

  static AutoProxyResult proxy(std::string url) { return {Kind::Proxy, std::move(url)}; }
  static AutoProxyResult direct() { return {Kind::Direct, {}}; }
  static AutoProxyResult failed(std::string reason) { return {Kind::Failed, std::move(reason)}; }
  static AutoProxyResult not_configured() { return {Kind::NotConfigured, {}}; }
};

inline constexpr std::string_view kReasonWpadNotFound =
    "WPAD auto-discovery found no proxy configuration on this network";
inline constexpr std::string_view kReasonScriptDownload = "the proxy configuration script could not be downloaded";
inline constexpr std::string_view kReasonScriptRun = "the proxy configuration script could not be run";
inline constexpr std::string_view kReasonScriptCredentials = "the proxy configuration script requires credentials";

// Where the answers come from. The real source asks the desktop and the environment; tests hand a
// fake to what they build instead.
class ProxyDiscovery {
 public:
  virtual ~ProxyDiscovery() = default;
  // The user's configuration, or none when it cannot be read.
  virtual std::optional<SystemProxyConfig> config() = 0;
  // Runs the automatic configuration (script and/or discovery) for `url`; called only when the
  // configuration has a script or automatic discovery on.
  virtual AutoProxyResult resolve(const std::string& url, const SystemProxyConfig& config) = 0;
};

// The real source: the desktop's settings, else the environment.
std::shared_ptr<ProxyDiscovery> desktop_proxy_discovery();

// The user's proxy configuration as `discovery` reads it, or none when it is unavailable.
std::optional<SystemProxyConfig> system_proxy_config(ProxyDiscovery& discovery);

// The automatic configuration's answer for `url`: NotConfigured when the system has neither a
// configuration script nor automatic discovery, else the answer of `discovery`.
AutoProxyResult auto_proxy_for_url(ProxyDiscovery& discovery, const std::string& url);

// The desktop's proxy settings from the output of `gsettings list-recursively org.gnome.system.proxy`:
// "auto" gives the script or automatic discovery, "manual" the static list (https, http, socks) and
// the bypass hosts; none for "none" or output without a mode.
std::optional<SystemProxyConfig> desktop_proxy_config(std::string_view gsettings_output);

// The first usable entry of a proxy list ("PROXY h:p; DIRECT", "https=h:p;http=h:p", "h:p") as a
// URL; SOCKS entries and entries without a scheme get "http://". None when nothing is usable.
std::optional<std::string> parse_proxy_list(std::string_view list);

}  // namespace kv::net::proxy
