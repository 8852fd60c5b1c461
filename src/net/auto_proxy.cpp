// Proxy decision and the per-host cache of automatic configuration answers.
#include "net/auto_proxy.h"

#include <curl/curl.h>

#include <cstdlib>

#include "core/text.h"
#include "net/network_settings.h"
#include "net/proxy/system_proxy.h"
#include "telemetry/log.h"

namespace kv::net {

using telemetry::Level;
using telemetry::log_event;

namespace {

// A variable that is set but empty counts as not set.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// HTTP_PROXY in capitals is not in the list; libcurl does not read that name either.
bool environment_names_a_proxy() {
  for (const char* n : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    if (env_set(n)) return true;
  return false;
}

// Scheme and host of a URL, none when it has no host.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
  CURLU* h = curl_url();
  if (!h) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> out;
  // The flag lets the parser accept schemes libcurl has no support for, since only the parts of
  // the URL are wanted here.
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host)
      out.emplace(text::ascii_lower(scheme), text::ascii_lower(host));
    // libcurl allocates both strings, so they are released with curl_free whether or not both
    // lookups succeeded; a null pointer is fine.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(h);
  return out;
}

ProxyDecision defaults_from(const std::optional<proxy::SystemProxyConfig>& sys) {
  ProxyDecision d;
  // The environment's variables win (the client applies them itself); otherwise the desktop's
  // static proxy, with its bypass list.
  if (environment_names_a_proxy() || !sys || !sys->proxy) return d;
  auto p = proxy::parse_proxy_list(*sys->proxy);
  if (!p) return d;
  d.mode = ProxyDecision::Mode::Fixed;
  d.proxy = *p;
  d.no_proxy = sys->proxyBypass.value_or("");
  return d;
}

}  // namespace

ProxyDecision proxy_defaults(const Network& network) {
  return defaults_from(proxy::system_proxy_config(network.discovery()));
}

// A configured proxy comes first, then automatic configuration, then the defaults. An invalid
// configured address goes straight to the defaults without trying automatic configuration. The
// environment's variables are looked at only within those defaults.
ProxyDecision apply_proxy_settings(const Network& network) {
  auto snap = network.settings().snapshot();
  if (snap.proxyUrl) {
    auto url = parse_proxy_url(*snap.proxyUrl);
    if (!url) {
      // A proxy address can carry a user name and password, so it is logged in its redacted form.
      log_event(Level::Warn, "proxy_config_invalid",
                {{"proxy", redact_proxy_url(*snap.proxyUrl)}, {"error", url.error()}});
      return proxy_defaults(network);
    }
    ProxyDecision d;
    d.mode = ProxyDecision::Mode::Fixed;
    d.proxy = *url;
    d.no_proxy = snap.noProxy.value_or("");
    return d;
  }
  auto sys = proxy::system_proxy_config(network.discovery());
  if (!sys || (!sys->autoConfigUrl && !sys->autoDetect)) return defaults_from(sys);
  log_event(Level::Info, "proxy_autoconfig_active",
            {{"pac", sys->autoConfigUrl.value_or("")}, {"wpad", sys->autoDetect ? "true" : "false"}});
  // No address is set because the answer depends on the URL; proxy_for_request works it out for
  // each one.
  ProxyDecision d;
  d.mode = ProxyDecision::Mode::PerRequest;
  return d;
}

// An empty result means no proxy was found, whether the URL has no host, the answer was direct,
// nothing is configured, or the lookup failed with no static proxy to fall back on.
std::optional<std::string> proxy_for_request(const Network& network, const std::string& url) {
  auto sh = scheme_and_host(url);
  if (!sh) return std::nullopt;
  const std::string key = sh->first + "://" + sh->second;
  ProxyAnswers& answers = network.proxy_answers();
  if (auto cached = answers.cached(key)) return *cached;
  using K = proxy::AutoProxyResult::Kind;
  auto r = proxy::auto_proxy_for_url(network.discovery(), url);
  std::optional<std::string> answer;
  switch (r.kind) {
    case K::Proxy:
      answer = r.text;
      break;
    case K::Direct:
      log_event(Level::Info, "proxy_autoconfig_direct", {{"host", sh->second}});
      break;
    case K::Failed: {
      // When automatic configuration fails, the desktop's static proxy is used if it has one that
      // parses; otherwise the answer stays empty.
      auto sys = proxy::system_proxy_config(network.discovery());
      if (sys && sys->proxy) answer = proxy::parse_proxy_list(*sys->proxy);
      log_event(Level::Warn, "proxy_autoconfig_unresolved",
                {{"reason", r.text}, {"fallback", answer ? redact_proxy_url(*answer) : "none, connecting direct"}});
      break;
    }
    case K::NotConfigured:
      break;
  }
  // Empty answers and fallbacks are handed to the cache as well, not just proxies that were found.
  answers.keep(key, answer);
  return answer;
}

// ---------------------------------------------------------------- proxy addresses

namespace {

// Accepts an address only if it parses, has a host and uses one of the six schemes below. On
// success the text is returned exactly as given, not in a normalised form.
std::expected<std::string, std::string> parse_url_once(const std::string& text) {
  CURLU* h = curl_url();
  if (!h) return std::unexpected(std::string("out of memory"));
  std::expected<std::string, std::string> out;
  CURLUcode rc = curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    out = std::unexpected(std::string(curl_url_strerror(rc)));
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(h, CURLUPART_SCHEME, &scheme, 0);
    if (curl_url_get(h, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
      out = std::unexpected(std::string("No host part in the URL"));
    } else {
      // A scheme that could not be read becomes an empty string, which the check below rejects.
      std::string s = text::ascii_lower(scheme ? scheme : "");
      if (s != "http" && s != "https" && s != "socks4" && s != "socks4a" && s != "socks5" && s != "socks5h")
        out = std::unexpected("Unsupported proxy scheme \"" + s + "\"");
      else
        out = text;
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(h);
  return out;
}

}  // namespace

std::expected<std::string, std::string> parse_proxy_url(std::string_view text) {
  std::string t(text);
  auto first = parse_url_once(t);
  if (first || t.find("://") != std::string::npos) return first;
  // No scheme: read it as host and port of an HTTP proxy.
  auto second = parse_url_once("http://" + t);
  if (second) return second;
  // If both readings fail, the first error is returned because it concerns the text as the user
  // gave it.
  return first;
}

}  // namespace kv::net
