// The trusted root certificates that TLS connections to database servers are checked against, as
// one file: SSL_CERT_FILE, else the certificates of the SSL_CERT_DIR folders gathered into one
// file (in the program's own temporary folder, which goes with the process), else the system
// bundle.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "core/text.h"
#include "database/engines.h"
#include "env/env.h"
#include "env/temp_folder.h"

namespace kv::database {

namespace {

constexpr std::string_view kCertificateMark = "-----BEGIN CERTIFICATE-----";

// The file's text when it holds a certificate.
std::optional<std::string> certificates_in(const std::filesystem::path& path) {
  auto text = env::Env::posix().read_file(path);
  if (!text || text->find(kCertificateMark) == std::string::npos) return std::nullopt;
  return std::move(*text);
}

bool has_certificate(const std::string& path) { return certificates_in(path).has_value(); }

}  // namespace

std::expected<std::string, std::string> tls_roots_file() {
  static std::mutex mu;
  static std::map<std::string, std::string> gathered;  // folder list → bundle file
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dirs = std::getenv("SSL_CERT_DIR");
  std::vector<std::string> errors;
  if (file && *file) {
    if (has_certificate(file)) return std::string(file);
    errors.push_back(std::string(file) + ": no certificate found");
  } else if (dirs && *dirs) {
    std::lock_guard lk(mu);
    if (auto it = gathered.find(dirs); it != gathered.end()) return it->second;
    std::string bundle;
    std::stringstream list(dirs);
    for (std::string dir; std::getline(list, dir, ':');) {
      auto names = env::Env::posix().list_folder(dir);
      if (!names) {
        errors.push_back(dir + ": " + names.error().message());
        continue;
      }
      for (const auto& name : *names)
        if (auto text = certificates_in(std::filesystem::path(dir) / name)) bundle += *text + "\n";
    }
    if (!bundle.empty()) {
      const std::string name = "roots-" + std::to_string(gathered.size() + 1) + ".pem";
      auto written = env::process_temp_folder().write(name, bundle);
      if (written) return gathered[dirs] = written->string();
      errors.push_back("cannot write the gathered certificates");
    } else if (errors.empty()) {
      errors.push_back(std::string(dirs) + ": no certificate found");
    }
  } else {
    for (const char* p : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"})
      if (has_certificate(p)) return std::string(p);
    errors.push_back("no system certificate bundle found");
  }
  return std::unexpected("TLS requested but no system root certificates could be loaded: " + text::join(errors, "; "));
}

}  // namespace kv::database
