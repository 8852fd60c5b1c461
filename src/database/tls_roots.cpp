// The trusted root certificates that TLS connections to database servers are checked against, as
// one file (tls_roots.h).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "core/text.h"
#include "database/tls_roots.h"
#include "env/env.h"
#include "env/temp_folder.h"

namespace kv::database {

namespace {

constexpr std::string_view kCertificateMark = "-----BEGIN CERTIFICATE-----";

}  // namespace

// The file's text when it holds a certificate. Read as a settings file is: a named pipe or a device
// under the environment's name (or in its folders) is passed over at once, never waited on.
std::optional<std::string> TlsRoots::certificates_in(const std::filesystem::path& path) {
  auto text = env::read_settings_file(env_, path);
  if (!text || text->find(kCertificateMark) == std::string::npos) return std::nullopt;
  return std::move(*text);
}

std::expected<std::string, std::string> TlsRoots::file() {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dirs = std::getenv("SSL_CERT_DIR");
  std::vector<std::string> errors;
  if (file && *file) {
    if (certificates_in(file)) return std::string(file);
    errors.push_back(std::string(file) + ": no certificate found");
  } else if (dirs && *dirs) {
    std::lock_guard lk(mu_);
    if (auto it = gathered_.find(dirs); it != gathered_.end()) return it->second;
    std::string bundle;
    std::stringstream list(dirs);
    for (std::string dir; std::getline(list, dir, ':');) {
      auto names = env_.list_folder(dir);
      if (!names) {
        errors.push_back(dir + ": " + names.error().message());
        continue;
      }
      for (const auto& name : *names)
        if (auto text = certificates_in(std::filesystem::path(dir) / name)) bundle += *text + "\n";
    }
    if (!bundle.empty()) {
      char name[40];
      std::snprintf(name, sizeof name, "roots-%016zx.pem", std::hash<std::string>{}(bundle));
      auto written = temp_.write(name, bundle);
      if (written) return gathered_[dirs] = written->string();
      errors.push_back("cannot write the gathered certificates");
    } else if (errors.empty()) {
      errors.push_back(std::string(dirs) + ": no certificate found");
    }
  } else {
    for (const char* p : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"})
      if (certificates_in(p)) return std::string(p);
    errors.push_back("no system certificate bundle found");
  }
  return std::unexpected("TLS requested but no system root certificates could be loaded: " + text::join(errors, "; "));
}

}  // namespace kv::database
