// The trusted root certificates that TLS connections to database servers are checked against, as
// one file: SSL_CERT_FILE, else the certificates of the SSL_CERT_DIR folders gathered into one
// file, else the system bundle.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "database/engines.h"

namespace kv::database {

namespace {

bool has_certificate(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str().find("-----BEGIN CERTIFICATE-----") != std::string::npos;
}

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
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str().find("-----BEGIN CERTIFICATE-----") != std::string::npos) bundle += ss.str() + "\n";
      }
      if (ec) errors.push_back(dir + ": " + ec.message());
    }
    if (!bundle.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "kv-roots-XXXXXX").string();
      const int fd = ::mkstemp(tmpl.data());
      if (fd >= 0) {
        ::close(fd);
        std::ofstream(tmpl, std::ios::binary) << bundle;
        gathered[dirs] = tmpl;
        return tmpl;
      }
      errors.push_back("cannot write the gathered certificates");
    } else if (errors.empty()) {
      errors.push_back(std::string(dirs) + ": no certificate found");
    }
  } else {
    for (const char* p : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"})
      if (has_certificate(p)) return std::string(p);
    errors.push_back("no system certificate bundle found");
  }
  std::string joined;
  for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
  return std::unexpected("TLS requested but no system root certificates could be loaded: " + joined);
}

}  // namespace kv::database
