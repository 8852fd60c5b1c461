// Network settings store, "network.json", the CA bundle reader and the proxy commands.
#include "net/network_settings.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <system_error>

#include "core/text.h"
#include "core/utf8.h"
#include "env/atomic_write.h"
#include "net/proxy/system_proxy.h"
#include "net/proxy_answers.h"
#include "telemetry/log.h"

namespace kv::net {

using telemetry::Level;
using telemetry::log_event;

// ---------------------------------------------------------------- store

struct NetworkSettingsStore::Impl {
  mutable std::shared_mutex mu;
  NetworkSettings values;
  std::optional<std::filesystem::path> path;
  env::Env* env = &env::Env::posix();
};

NetworkSettingsStore& NetworkSettingsStore::instance() {
  static NetworkSettingsStore store;
  return store;
}

NetworkSettingsStore::Impl& NetworkSettingsStore::impl() const {
  static Impl impl;
  return impl;
}

NetworkSettingsSnapshot NetworkSettingsStore::snapshot() const {
  std::shared_lock lk(impl().mu);
  return impl().values;
}

std::optional<std::filesystem::path> NetworkSettingsStore::settings_path() const {
  std::shared_lock lk(impl().mu);
  return impl().path;
}

void NetworkSettingsStore::replace(NetworkSettings values, std::optional<std::filesystem::path> path, env::Env& env) {
  std::unique_lock lk(impl().mu);
  impl().values = std::move(values);
  impl().path = std::move(path);
  impl().env = &env;
}

env::Env& NetworkSettingsStore::env() const {
  std::shared_lock lk(impl().mu);
  return *impl().env;
}

std::optional<std::filesystem::path> NetworkSettingsStore::set_proxy(std::optional<std::string> proxy_url,
                                                                     std::optional<std::string> no_proxy,
                                                                     std::optional<std::string> ca_bundle_path) {
  std::unique_lock lk(impl().mu);
  impl().values.proxyUrl = std::move(proxy_url);
  impl().values.noProxy = std::move(no_proxy);
  impl().values.caBundlePath = std::move(ca_bundle_path);
  return impl().path;
}

NetworkSettingsSnapshot network_settings_snapshot() { return NetworkSettingsStore::instance().snapshot(); }

std::optional<std::string> network_settings_path() {
  auto p = NetworkSettingsStore::instance().settings_path();
  if (!p) return std::nullopt;
  return p->string();  // written out as JSON, where invalid UTF-8 becomes U+FFFD
}

// ---------------------------------------------------------------- CA bundle

namespace {

std::string openssl_error_text() {
  unsigned long e = ERR_peek_last_error();
  if (e == 0) return "unknown error";
  const char* reason = ERR_reason_error_string(e);
  return reason ? reason : ("error code " + std::to_string(e));
}

bool is_certificate_label(std::string_view name) { return name == "CERTIFICATE" || name == "X509 CERTIFICATE"; }

}  // namespace

CaBundleStatus load_ca_bundle() {
  CaBundleStatus st;
  auto snap = network_settings_snapshot();
  if (!snap.caBundlePath) return st;
  const std::string& path = *snap.caBundlePath;

  auto finish = [&](std::optional<std::string> error) {
    if (error) {
      st.certificates.clear();
      st.error = std::move(error);
      st.summary = path + " (" + *st.error + ")";
    } else {
      st.summary = path + " (" + std::to_string(st.certificates.size()) + " certificate(s))";
    }
    return st;
  };

  auto in = env::Env::posix().open_readable(path);
  if (!in) return finish("cannot read: " + in.error().message());
  std::string text;
  {
    char buf[8192];
    for (;;) {
      auto n = (*in)->read(buf, sizeof buf);
      if (!n) return finish("not valid PEM: " + n.error().message());
      if (*n == 0) break;
      text.append(buf, *n);
    }
  }

  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return finish("not valid PEM: " + openssl_error_text());
  std::optional<std::string> error;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
      unsigned long e = ERR_peek_last_error();
      if (!(ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE))
        error = "not valid PEM: " + openssl_error_text();
      break;
    }
    if (is_certificate_label(name))
      st.certificates.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  ERR_clear_error();
  if (error) return finish(std::move(error));
  if (st.certificates.empty()) return finish("no PEM certificates found");
  return finish(std::nullopt);
}

// ---------------------------------------------------------------- load

void load_network_settings(const std::filesystem::path& config_folder, env::Env& env) {
  const auto path = config_folder / "network.json";
  NetworkSettings values;
  std::string text;
  bool read_ok = false;
  if (auto read = env.read_file(path)) {
    read_ok = true;
    text = std::move(*read);
  }
  if (read_ok && !utf8::valid(text)) read_ok = false;
  if (read_ok) {
    auto parsed = records::read_network_settings_json(text);
    if (!parsed) {
      log_event(Level::Warn, "network_settings_invalid", {{"error", parsed.error()}});
    } else {
      values = std::move(*parsed);
      if (values.proxyUrl)
        log_event(Level::Info, "network_settings_loaded", {{"proxy", redact_proxy_url(*values.proxyUrl)}});
    }
  }
  NetworkSettingsStore::instance().replace(std::move(values), path, env);

  auto ca = load_ca_bundle();
  if (!ca.summary) return;
  if (!ca.error)
    log_event(Level::Info, "ca_bundle_loaded", {{"certificates", std::to_string(ca.certificates.size())}});
  else
    log_event(Level::Warn, "ca_bundle_invalid", {{"error", *ca.error}});
}

// ---------------------------------------------------------------- commands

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

std::optional<std::string> env_https_proxy() {
  if (const char* v = std::getenv("HTTPS_PROXY"); v && utf8::valid(v)) return std::string(v);
  if (const char* v = std::getenv("https_proxy"); v && utf8::valid(v)) return std::string(v);
  return std::nullopt;
}

records::ProxySettingsView get_proxy_settings() {
  records::ProxySettingsView view;
  auto snap = network_settings_snapshot();
  auto sys = proxy::system_proxy_config();
  if (sys) {
    using K = proxy::AutoProxyResult::Kind;
    auto detected = [&] {
      auto r = proxy::auto_proxy_for_url(std::string(kProxyProbeUrl));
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
  view.settingsPath = network_settings_path();
  view.envProxy = redact_proxy_url_opt(env_https_proxy());
  view.proxyUrl = redact_proxy_url_opt(snap.proxyUrl);
  view.noProxy = snap.noProxy;
  return view;
}

std::expected<void, std::string> set_proxy_settings(std::optional<std::string> proxy_url,
                                                    std::optional<std::string> no_proxy) {
  auto clean = [](std::optional<std::string>& s) {
    if (!s) return;
    *s = std::string(text::trim(*s));
    if (s->empty()) s.reset();
  };
  clean(proxy_url);
  clean(no_proxy);

  auto before = network_settings_snapshot();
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
  auto path = NetworkSettingsStore::instance().set_proxy(next.proxyUrl, next.noProxy, next.caBundlePath);
  clear_auto_proxy_cache();

  if (!path) return std::unexpected(std::string("Cannot work out where to save network settings on this machine."));
  env::Env& env = NetworkSettingsStore::instance().env();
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

// ---------------------------------------------------------------- proxy address texts

std::string redact_proxy_url(std::string_view url) {
  std::size_t start = 0;
  if (auto s = url.find("://"); s != std::string_view::npos) start = s + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

std::optional<std::string> redact_proxy_url_opt(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  return redact_proxy_url(*url);
}

}  // namespace kv::net
