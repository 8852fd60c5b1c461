// The TDS 7.1-7.4 token stream as the stand-in writes and reads it: type descriptions (TYPE_INFO)
// and values of every column type, result-set metadata and rows, DONE, ERROR/INFO, ENVCHANGE,
// LOGINACK; and the reading of the types and values that clients send in RPC parameters and bulk
// loads. Column types older clients cannot receive are sent as a server sends them to such a
// client (date and time types as nvarchar below 7.3, (max) types as text/ntext/image below 7.2).
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/tds/bytes.h"
#include "support/tds/value.h"

namespace kv::test::tds {

// TDS versions as LOGIN7 and LOGINACK carry them.
inline constexpr std::uint32_t kTds71 = 0x71000001;
inline constexpr std::uint32_t kTds72 = 0x72090002;
inline constexpr std::uint32_t kTds73A = 0x730A0003;
inline constexpr std::uint32_t kTds73B = 0x730B0003;
inline constexpr std::uint32_t kTds74 = 0x74000004;
inline bool at_least_72(std::uint32_t v) { return v >= 0x72000000; }
inline bool at_least_73(std::uint32_t v) { return v >= 0x73000000; }

// Packet types.
enum PacketType : std::uint8_t {
  kSqlBatch = 1,
  kRpc = 3,
  kReply = 4,
  kAttention = 6,
  kBulkLoad = 7,
  kTransactionManager = 14,
  kLogin7 = 16,
  kSspi = 17,
  kPrelogin = 18,
};

// Tokens.
enum Token : std::uint8_t {
  kReturnStatus = 0x79,
  kColMetadata = 0x81,
  kError = 0xAA,
  kInfo = 0xAB,
  kLoginAck = 0xAD,
  kFeatureExtAck = 0xAE,
  kRow = 0xD1,
  kNbcRow = 0xD2,
  kEnvChange = 0xE3,
  kDone = 0xFD,
  kDoneProc = 0xFE,
  kDoneInProc = 0xFF,
};

// DONE status bits.
enum DoneStatus : std::uint16_t {
  kDoneFinal = 0x00,
  kDoneMore = 0x01,
  kDoneError = 0x02,
  kDoneInXact = 0x04,
  kDoneCount = 0x10,
  kDoneAttn = 0x20,
  kDoneSrvError = 0x100,
};

// A column as it travels: the wire token of its type, its declared length in bytes, and the
// column it stands for.
struct WireColumn {
  Column column;    // the type the values are encoded in (after any down-level change)
  Column declared;  // the column as scripted or stored
  std::uint8_t token = 0;
  std::uint32_t max_bytes = 0;  // declared length of sized types; 0xFFFF for the PLP forms
  bool plp = false;
  std::string table = "t";  // text, ntext and image metadata name their table
};

WireColumn wire_column(const Column& c, std::uint32_t version);

// Result-set metadata and rows. Values must already be in their column's type (`convert`).
void write_colmetadata(std::string& out, const std::vector<WireColumn>& cols, std::uint32_t version);
void write_row(std::string& out, const std::vector<WireColumn>& cols, const Row& row, std::uint32_t version);
// The value of one column as it goes into a ROW token (also the value part of an RPC parameter).
void write_value(std::string& out, const WireColumn& col, const Value& v, std::uint32_t version);

void write_done(std::string& out, Token token, std::uint16_t status, std::uint16_t cur_cmd, std::uint64_t count,
                std::uint32_t version);
void write_message(std::string& out, Token token, const ServerMessage& m, std::string_view server,
                   std::uint32_t version);
void write_envchange(std::string& out, std::uint8_t type, std::string_view new_value, std::string_view old_value);
// ENVCHANGE of the B_VARBYTE kinds (collation, transaction descriptors).
void write_envchange_bytes(std::string& out, std::uint8_t type, std::string_view new_value, std::string_view old_value);
void write_loginack(std::string& out, std::uint32_t version, std::string_view program, std::uint32_t program_version);
void write_return_status(std::string& out, std::int32_t status);

// The collation of the stand-in's character data: SQL_Latin1_General_CP1_CI_AS (code page 1252).
std::string_view collation_bytes();

// ---- reading what clients send ----

// TYPE_INFO of an RPC parameter or of a bulk-load COLMETADATA column; text, ntext and image
// columns of a COLMETADATA also carry their table name (`with_table_name`).
std::optional<WireColumn> read_type_info(ByteReader& r, std::uint32_t version, bool with_table_name);
// One value in the form `col` describes; NULL forms give a NULL value. Nothing when the data
// ends early (`r.failed`) or when UTF-16 text has an odd number of bytes.
std::optional<Value> read_value(ByteReader& r, const WireColumn& col);
// A COLMETADATA token's columns (the token byte already read).
std::optional<std::vector<WireColumn>> read_colmetadata(ByteReader& r, std::uint32_t version);

}  // namespace kv::test::tds
