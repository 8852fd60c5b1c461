// What the engines' sessions share: the trusted root certificates of TLS connections and the
// clean-up of a client's message. Internal to src/database; any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "database/connect.h"

namespace kv::database {

// The trusted root certificates for TLS connections as one file: SSL_CERT_FILE, else the
// certificates of the SSL_CERT_DIR folders gathered into one file, else the system bundle; or
// "TLS requested but no system root certificates could be loaded: {}".
std::expected<std::string, std::string> tls_roots_file();

// A client message without the white space and line breaks around it.
std::string client_text(std::string_view message);

}  // namespace kv::database
