// A small FreeTDS db-lib client for the stand-in's tests: log in by host and port, run a batch or
// an sp_executesql call, and collect result sets (column names and db-lib types, cells as db-lib
// gives them) and the server's messages. Test thread only (db-lib's handlers are process-wide).
//
// FreeTDS notes for whoever writes a db-lib adapter (found while proving the stand-in):
// - Configuration: FreeTDS reads FREETDSCONF (else ~/.freetds.conf, else /etc/freetds), and the
//   environment variables TDSVER (overrides the TDS version set in code), TDSPORT, TDSHOST and
//   TDSDUMP (protocol trace file). Tests point FREETDSCONF at a file of their own so nothing of the
//   user's is read.
// - dbopen(login, "127.0.0.1:PORT") connects to a host and port without any freetds.conf entry.
// - Encryption is set only in a configuration file: "encryption = off" (the pre-login announces
//   ENCRYPT_NOT_SUP), "request" (ENCRYPT_OFF: the login is encrypted when the server can, the rest
//   only when the server insists) or "require" (ENCRYPT_ON; a server answering ENCRYPT_NOT_SUP is
//   refused before the login is sent, but one answering ENCRYPT_OFF gets an encrypted login and a
//   session in clear). "ca file = PATH" makes it check the certificate chain and, unless "check
//   certificate hostname = no", the host name (IP addresses against the certificate's IP entries);
//   without it any certificate is taken. "required", as FreeTDS's manual page spells it, is refused
//   (dbopen fails with 20214), and there is no "strict". dbsetlbool(DBSETENCRYPT) answers FAIL.
//   dbsetifile(PATH) names a freetds.conf read before all others; a server name that is a section
//   of it takes that section's host, port and settings, and the other files are then not read.
// - RPC: dbrpcparam with SYBNTEXT and maxlen -1 sends nvarchar(max); an empty text goes as NULL.
// - The TDS version is set per login with dbsetlversion(login, DBVERSION_74) (7.1 to 7.4);
//   DBVERSION_7x constants are small numbers, not wire versions.
// - Define MSDBLIB before including <sybdb.h> for the Microsoft forms: DBDATEREC2 with months
//   1-12 and dbopen as Microsoft's. Without it the Sybase forms apply (months 0-11).
// - DBSETLCHARSET(login, "UTF-8") makes nvarchar/ntext/xml arrive as UTF-8; without it the
//   locale's charset is used and characters outside it are lost.
// - dberrhandle/dbmsghandle are process-wide; keep per-connection state with dbsetuserdata.
//   Server messages (ERROR/INFO tokens) reach the message handler with their number, state,
//   severity and text; client-side failures (login refused, connection lost, cancel) reach the
//   error handler, whose return value decides whether db-lib gives up (INT_CANCEL).
// - dbcancel() sends ATTENTION and reads until the server's DONE with the attention flag; the
//   connection stays usable.
// - Types as dbcoltype reports them: char, varchar, nchar, nvarchar and their (max) forms are all
//   SYBCHAR; text, ntext and xml SYBTEXT; binary and varbinary SYBBINARY; nullable ints, floats,
//   bits, money and datetimes as their fixed types (SYBINT4, SYBFLT8, ...); uniqueidentifier 36;
//   sql_variant 98 (dbdata gives the base value's bytes, dbconvert refuses it); CLR types 240.
// - Date and time types come as SYBMSDATE, SYBMSTIME, SYBMSDATETIME2, SYBMSDATETIMEOFFSET (TDS
//   7.3+) and are cracked with dbanydatecrack() (the offset of a datetimeoffset in `tzone`, in
//   minutes; dbconvert of a datetimeoffset to text drops the offset). To TDS 7.1/7.2 clients they
//   arrive as nvarchar text, and (max) types of a 7.1 client as text/ntext/image.
// - money and smallmoney convert to text with four decimals ("12.3400").
// - Bulk copy: BCP_SETL(login, TRUE) before dbopen. bcp_init learns the table with
//   "SET FMTONLY ON select * from <t> SET FMTONLY OFF", then sends "insert bulk <t> ([c] TYPE, ...)"
//   naming the updatable columns only (an identity column is left out), then the rows as one
//   bulk-load message without a closing DONE token. bcp_bind's table_column counts every column,
//   the identity one included; freebcp's data file needs a field for it too.
// - bcp sends SYBCHAR host data unconverted: bind UTF-16LE bytes (bcp_colptr + bcp_collen) for
//   nvarchar columns and code page 1252 bytes for varchar ones, or the server stores the UTF-8
//   bytes as other characters (an odd byte count for nvarchar is refused with 4815).
// - A NULL sent by bcp into a NOT NULL fixed-length column (int NOT NULL) aborts the process with
//   an assertion inside FreeTDS (tds_generic_put): check nullability before bcp_sendrow.
// - A bulk load the server refuses makes bcp_done return -1; the server's message reaches the
//   message handler.
#pragma once

#define MSDBLIB 1
#include <sybdb.h>
#include <sybfront.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::test::tds::dblib {

struct Message {
  int number = 0;
  int state = 0;
  int severity = 0;
  std::string text;
};

struct ResultColumn {
  std::string name;
  int type = 0;  // dbcoltype
};

struct Result {
  std::vector<ResultColumn> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // cells as text (see cell_text)
  long count = -1;                                            // DBCOUNT
};

struct LoginOptions {
  std::string user = "sa";
  std::string password = "StandIn1!";
  std::string database;
  int version = DBVERSION_74;
  std::string app = "kv-tests";
  int login_timeout_s = 5;
  int query_timeout_s = 20;
  bool bcp = false;                // allow bulk copy (bcp_init) on the connection
  std::string encryption = "off";  // freetds.conf "encryption"
  std::string ca_file;             // freetds.conf "ca file"; empty: certificates are not checked
};

// What the handlers gathered for one connection.
struct Messages {
  std::vector<Message> server;   // INFO and ERROR tokens
  std::vector<Message> client;   // db-lib's own errors
  std::string describe() const;  // "18456: Login failed for user 'x'.; 20002: ..."
};

// One connection.
class Connection {
 public:
  static std::expected<Connection, std::string> open(std::uint16_t port, const LoginOptions& o = {});
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  // Runs a batch and reads every result set. Failure: the server's messages, "number: text; ...".
  std::expected<std::vector<Result>, std::string> query(const std::string& sql);
  // sp_executesql with @stmt and, when given, one nvarchar(max) parameter "@json" declared in
  // @params as `declaration`.
  std::expected<std::vector<Result>, std::string> execute(const std::string& stmt,
                                                          std::optional<std::string> json = std::nullopt,
                                                          std::string declaration = "@json nvarchar(max)");
  DBPROCESS* handle() const { return db_; }
  Messages& messages() { return *messages_; }

 private:
  Connection(DBPROCESS* db, std::unique_ptr<Messages> m);
  std::expected<std::vector<Result>, std::string> read_results();
  DBPROCESS* db_ = nullptr;
  std::unique_ptr<Messages> messages_;
};

// Logs in and out again: the messages of a login that db-lib refused, or of one that worked.
Messages try_login(std::uint16_t port, const LoginOptions& o = {});

// The text of one cell of the current row, in a form independent of db-lib's display settings:
// integers and floats in decimal (floats in their shortest exact form), bits 0/1, exact numbers
// through dbconvert, dates "YYYY-MM-DD", times "hh:mm:ss.nnnnnnnnn", date-times
// "YYYY-MM-DD hh:mm:ss.nnnnnnnnn", offsets appended " +hh:mm", binary "0x..", texts as given.
std::optional<std::string> cell_text(DBPROCESS* db, int column);

// Sets up db-lib once per process: a FREETDSCONF of its own, handlers.
void init_once();

}  // namespace kv::test::tds::dblib
