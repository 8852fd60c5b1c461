// What clients send the TDS stand-in, read from message bytes: the pre-login's encryption option
// and the stand-in's pre-login answer, LOGIN7, SQL batches and RPCs as requests, and the rows of a
// bulk-load message. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/tds/protocol.h"
#include "support/tds_stand_in.h"

namespace kv::test::tds {

// The pre-login answer: version 15.0.2000, the given ENCRYPTION option, no instance, no MARS.
std::string prelogin_answer(std::uint8_t encryption);
// The client's ENCRYPTION option of a PRELOGIN message, ENCRYPT_NOT_SUP (2) when it sends none.
std::uint8_t client_encryption(std::string_view data);

// What LOGIN7 carries that the stand-in looks at (the password de-obfuscated).
struct Login7 {
  std::uint32_t version = 0;
  std::uint32_t packet_size = 0;
  bool integrated = false;
  bool feature_ext = false;
  std::string host, user, password, app, server, language, database;
};
std::optional<Login7> parse_login7(std::string_view data);

// The TDS version served to a client asking for `client` (7.1 to 7.4); 0 for older clients.
std::uint32_t agreed_version(std::uint32_t client);

// A SQL batch or RPC message as a request (text, parameters); nothing when it cannot be read.
std::optional<Request> parse_request(std::uint8_t type, std::string_view data, std::uint32_t version);

// The rows of a bulk-load message: COLMETADATA, then ROW / NBCROW tokens, ending with a DONE
// token or with the message (FreeTDS sends no DONE). What SQL Server answers to unreadable data:
// 4815 for a value whose length cannot be (an odd number of bytes of UTF-16 text), 4804 for a
// message cut inside a token (a client that gave up).
std::expected<std::vector<Row>, ServerMessage> parse_bulk(std::string_view data, std::uint32_t version);

}  // namespace kv::test::tds
