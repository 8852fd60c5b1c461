// Network settings store, "network.json", the CA bundle reader and the proxy commands.
#include "net/network_settings.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <system_error>

#include "core/os_error.h"
#include "core/utf8.h"
#include "env/env.h"
#include "telemetry/log.h"

namespace kv::net {

using telemetry::Level;
using telemetry::log_event;

// ---------------------------------------------------------------- store

NetworkSettingsSnapshot NetworkSettingsStore::snapshot() const {
  // The copy is made before the lock is released, so the three values belong together even if a
  // writer is waiting.
  std::shared_lock lk(mu_);
  return values_;
}

std::optional<std::string> NetworkSettingsStore::path_text() const {
  std::shared_lock lk(mu_);
  if (!path_) return std::nullopt;
  return path_->string();  // written out as JSON, where invalid UTF-8 becomes U+FFFD
}

void NetworkSettingsStore::replace(NetworkSettings values, std::optional<std::filesystem::path> path) {
  std::unique_lock lk(mu_);
  values_ = std::move(values);
  path_ = std::move(path);
}

env::Env& NetworkSettingsStore::env() const { return *env_; }

std::optional<std::filesystem::path> NetworkSettingsStore::set_proxy(std::optional<std::string> proxy_url,
                                                                     std::optional<std::string> no_proxy,
                                                                     std::optional<std::string> ca_bundle_path) {
  // Changes memory only; writing the file is left to the caller, who gets its path from under the
  // same lock. The path is none until `replace` has set one.
  std::unique_lock lk(mu_);
  values_.proxyUrl = std::move(proxy_url);
  values_.noProxy = std::move(no_proxy);
  values_.caBundlePath = std::move(ca_bundle_path);
  return path_;
}

// ---------------------------------------------------------------- CA bundle

namespace {

// Peeks, so the error stays in the thread's queue; `load_ca_bundle` clears it afterwards. OpenSSL
// may have no text for a code, and then the number is shown.
std::string openssl_error_text() {
  unsigned long e = ERR_peek_last_error();
  if (e == 0) return "unknown error";
  const char* reason = ERR_reason_error_string(e);
  return reason ? reason : ("error code " + std::to_string(e));
}

// Blocks with other labels, such as private keys, are passed over by the reader and are not an
// error.
bool is_certificate_label(std::string_view name) { return name == "CERTIFICATE" || name == "X509 CERTIFICATE"; }

}  // namespace

CaBundleStatus load_ca_bundle(const NetworkSettingsStore& store) {
  CaBundleStatus st;
  auto snap = store.snapshot();
  // With no bundle set, `summary` stays empty, which `load_network_settings` takes as nothing to
  // report.
  if (!snap.caBundlePath) return st;
  const std::string& path = *snap.caBundlePath;

  // Each exit after this point goes through here, so an error always comes with a summary and
  // without certificates: a damaged third block also discards the two good ones before it.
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

  // Read as every settings file is: a named pipe, a device or a folder named here is refused at once
  // instead of holding up the start and every request that builds a client.
  auto read = env::read_settings_file(store.env(), path);
  if (!read) {
    // Code 0 means the reader refused the file without a system error; its own text is then shown
    // in place of the system's message.
    st.not_regular = read.error().code == 0 || read.error().code == EISDIR;
    return finish("cannot read: " + (read.error().code ? os_error_message(read.error().code) : read.error().text));
  }
  const std::string& text = *read;

  // The error queue belongs to the thread, so leftovers of earlier OpenSSL calls are dropped
  // before the parse.
  ERR_clear_error();
  // The BIO reads from `text` without copying it, so `read` has to stay alive until the BIO is
  // freed.
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return finish("not valid PEM: " + openssl_error_text());
  std::optional<std::string> error;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // Each call yields the next block, skipping text between blocks. The end of the input is also
    // reported as a failure, with the reason "no start line"; only another reason marks the bundle
    // as broken.
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
      unsigned long e = ERR_peek_last_error();
      if (!(ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE))
        error = "not valid PEM: " + openssl_error_text();
      break;
    }
    // `data` holds the decoded bytes of the block. They are stored as they are; whether they form
    // a certificate is not checked here.
    if (is_certificate_label(name))
      st.certificates.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  // The normal end of the loop leaves its "no start line" error queued; later OpenSSL code on this
  // thread must not find it.
  ERR_clear_error();
  if (error) return finish(std::move(error));
  // Reached by an empty file, or by one that holds only other kinds of block.
  if (st.certificates.empty()) return finish("no PEM certificates found");
  return finish(std::nullopt);
}

// ---------------------------------------------------------------- load

void load_network_settings(NetworkSettingsStore& store, const std::filesystem::path& config_folder) {
  // `values` keeps its defaults unless the file is read, is valid UTF-8 and parses. A missing file
  // is normal and is not logged.
  env::Env& env = store.env();
  const auto path = config_folder / "network.json";
  NetworkSettings values;
  std::string text;
  bool read_ok = false;
  if (auto read = env::read_settings_file(env, path)) {
    read_ok = true;
    text = std::move(*read);
  } else if (read.error().code != ENOENT) {
    telemetry::log_warning_message("⚠️ Network settings " + path.string() +
                                   " could not be read: " + read.error().text);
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
  // Runs even when loading failed, so the store knows the file's path. It must come before
  // `load_ca_bundle`, which takes the bundle path from the store.
  store.replace(std::move(values), path);

  auto ca = load_ca_bundle(store);
  if (!ca.summary) return;
  if (!ca.error)
    log_event(Level::Info, "ca_bundle_loaded", {{"certificates", std::to_string(ca.certificates.size())}});
  else
    log_event(Level::Warn, "ca_bundle_invalid", {{"error", *ca.error}});
}

// ---------------------------------------------------------------- environment

std::optional<std::string> env_https_proxy() {
  // A value that is not valid UTF-8 counts as unset, so the lower-case name still gets its turn.
  if (const char* v = std::getenv("HTTPS_PROXY"); v && utf8::valid(v)) return std::string(v);
  if (const char* v = std::getenv("https_proxy"); v && utf8::valid(v)) return std::string(v);
  return std::nullopt;
}

// ---------------------------------------------------------------- proxy address texts

std::string redact_proxy_url(std::string_view url) {
  std::size_t start = 0;
  if (auto s = url.find("://"); s != std::string_view::npos) start = s + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  // The last '@' ends the user part, so a password that itself contains '@' is covered whole.
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  // The first colon ends the user name; later ones belong to the password. A name without a
  // password is left as it is.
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
