// The trusted root certificates that TLS connections to database servers are checked against, kept
// by the connector that opens the sessions (connector.h). Any thread (a `TlsRoots` locks itself).
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "env/env.h"
#include "env/temp_folder.h"

namespace kv::database {

// The trusted root certificates for TLS connections as one file: SSL_CERT_FILE, else the
// certificates of the SSL_CERT_DIR folders gathered into one file in the program's temporary
// folder (once for each folder list; the file named after what it holds, so that two keepers never
// write one name with different roots), else the system bundle; or "TLS requested but no system
// root certificates could be loaded: {}". Kept by the connector that opens the sessions.
class TlsRoots {
 public:
  TlsRoots(env::Env& env, env::TempFolder& temp) : env_(env), temp_(temp) {}
  std::expected<std::string, std::string> file();

 private:
  std::optional<std::string> certificates_in(const std::filesystem::path& path);
  env::Env& env_;
  env::TempFolder& temp_;
  std::mutex mu_;
  std::map<std::string, std::string> gathered_;  // folder list → bundle file
};

}  // namespace kv::database
