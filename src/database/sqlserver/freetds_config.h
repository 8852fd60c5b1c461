// What FreeTDS db-lib is told about a SQL Server connection beyond its login record. db-lib takes
// encryption and the certificate check only from a configuration file, so the process keeps one
// of its own in the temporary folder the connector hands the engine (env/temp_folder.h: mode 0700,
// a unique name, gone with its owner; the program's own, for the program), names it to db-lib as
// the file read before all others, and gives every distinct target a section there; dbopen() is
// then given the section's name, so no other configuration file is read for it. db-lib reads the
// one file it was last named for the whole process: a connector that hands another folder (a
// test's own) gets every section written there and db-lib named that file, which is why the
// program hands its one connector one folder for its whole life. Also the pre-login question that
// tells why an encrypted connection failed. Internal to src/database; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "env/temp_folder.h"

namespace kv::database {

struct FreeTdsTarget {
  std::string host;
  std::optional<std::string> instance;  // a named instance (its port comes from the SQL Server Browser)
  std::uint16_t port = 1433;
  bool encrypt = true;                 // "encryption = require", else "off"
  std::optional<std::string> ca_file;  // check the certificate and host name against these roots
};

// The section name for `target`, written to the process's configuration file in `temp` when new
// there; or why it cannot be (a host or instance name that a configuration line cannot carry, a
// file not written).
std::expected<std::string, std::string> freetds_section(const FreeTdsTarget& target, env::TempFolder& temp);

// The ENCRYPTION option a server answers a pre-login that asks for encryption (0 off, 1 on, 2 not
// supported, 3 required); nothing when it cannot be asked within `timeout`. Nothing else is sent.
std::optional<std::uint8_t> tds_encryption_offer(const std::string& host, std::uint16_t port,
                                                 std::chrono::milliseconds timeout);

}  // namespace kv::database
