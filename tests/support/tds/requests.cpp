/*
 * Reads the messages a TDS client sends into plain values and builds the pre-login answer. The
 * parsers walk the bytes front to back with a ByteReader, whose failed flag records a read past
 * the end, so several check it after a run of reads instead of at every step. Requests and bulk
 * rows share read_value for typed values, and both depend on the TDS version passed in.
 */
#include "support/tds/requests.h"

#include <cctype>

namespace kv::test::tds {

std::optional<Login7> parse_login7(std::string_view data) {
  ByteReader r(data);
  Login7 l;
  r.u32();  // length
  l.version = r.u32();
  l.packet_size = r.u32();
  r.u32(), r.u32(), r.u32();  // client program version, process id, connection id
  r.u8();
  std::uint8_t flags2 = r.u8();
  r.u8();
  std::uint8_t flags3 = r.u8();
  r.u32(), r.u32();  // time zone, LCID
  l.integrated = (flags2 & 0x80) != 0;
  l.feature_ext = (flags3 & 0x10) != 0;
  // Takes the next offset and length pair; the length counts UTF-16 units, so 5 means 10 bytes. A
  // null target still consumes its pair to keep the following ones aligned. A range outside the
  // message leaves the target empty and does not fail the login.
  auto field = [&](std::string* out, bool password = false) {
    std::uint16_t off = r.u16(), len = r.u16();
    if (!out || off + static_cast<std::size_t>(len) * 2 > data.size()) return;
    std::string raw(data.substr(off, static_cast<std::size_t>(len) * 2));
    if (password) {
      for (char& c : raw) {
        // Undoes the login encoding, XOR first and then the nibble swap: 0xB3 ^ 0xA5 is 0x16,
        // which swaps to 0x61, the letter a.
        auto b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ 0xA5);
        c = static_cast<char>(static_cast<std::uint8_t>((b << 4) | (b >> 4)));
      }
    }
    *out = utf16le_to_utf8(raw);
  };
  field(&l.host);
  field(&l.user);
  field(&l.password, true);
  field(&l.app);
  field(&l.server);
  field(nullptr);  // extension
  field(nullptr);  // client interface name
  field(&l.language);
  field(&l.database);
  if (r.failed) return std::nullopt;
  return l;
}

std::string prelogin_answer(std::uint8_t encryption) {
  // VERSION, ENCRYPTION, INSTOPT, THREADID, MARS, terminator; then their data.
  std::string out;
  ByteWriter w(out);
  const std::uint8_t tokens[] = {0, 1, 2, 3, 4};
  const std::uint16_t lengths[] = {6, 1, 1, 0, 1};
  // Data starts after five 5-byte entries and the terminator, at 26. The offsets then run 26, 32,
  // 33, 34 and 34, the last two equal because THREADID has no data.
  std::uint16_t offset = 5 * 5 + 1;
  for (int i = 0; i < 5; ++i) {
    w.u8(tokens[i]);
    w.u16_be(offset);
    w.u16_be(lengths[i]);
    offset = static_cast<std::uint16_t>(offset + lengths[i]);
  }
  w.u8(0xFF);
  w.u8(15), w.u8(0), w.u16_be(2000), w.u16(0);  // 15.0.2000.0
  w.u8(encryption);
  w.u8(0);  // INSTOPT: the default instance
  w.u8(0);  // no MARS
  return out;
}

std::uint8_t client_encryption(std::string_view data) {
  ByteReader r(data);
  for (;;) {
    std::uint8_t token = r.u8();
    // The failed test also ends the loop for a list without a terminator.
    if (token == 0xFF || r.failed) return 2;
    std::uint16_t off = r.u16_be();
    r.u16_be();
    if (token == 1 && off < data.size()) return static_cast<std::uint8_t>(data[off]);
  }
}

// Rounds down to the nearest served version, so the tests must run from newest to oldest.
std::uint32_t agreed_version(std::uint32_t client) {
  if (client >= kTds74) return kTds74;
  if (client >= kTds73B) return kTds73B;
  if (client >= kTds73A) return kTds73A;
  if (client >= 0x72000000) return kTds72;
  if (client >= 0x71000000) return kTds71;
  return 0;
}

std::optional<Request> parse_request(std::uint8_t type, std::string_view data, std::uint32_t version) {
  ByteReader r(data);
  if (at_least_72(version)) {
    std::uint32_t headers = r.u32();
    // The header length counts its own four bytes, so a smaller value cannot be right; 22 puts the
    // text at byte 22.
    if (headers < 4) return std::nullopt;
    r.seek(headers);
  }
  Request req;
  if (type == kSqlBatch) {
    req.kind = RequestKind::Batch;
    req.text = utf16le_to_utf8(r.bytes(r.remaining()));
    return req;
  }
  req.kind = RequestKind::Rpc;
  std::uint16_t name_len = r.u16();
  std::string proc;
  // A length of 0xFFFF announces a numeric procedure id in place of a name.
  if (name_len == 0xFFFF)
    proc = r.u16() == 10 ? "sp_executesql" : "(procedure id)";
  else
    proc = r.utf16(name_len);
  r.u16();  // option flags
  std::vector<Param> params;
  while (r.remaining() > 0 && !r.failed) {
    std::uint8_t next = static_cast<std::uint8_t>(data[r.pos()]);
    if (next == 0xFF || next == 0x80 || next == 0xFE) break;  // another RPC follows: not served
    Param p;
    p.name = r.b_varchar();
    r.u8();  // status flags
    auto type = read_type_info(r, version, false);
    if (!type) return std::nullopt;
    auto v = read_value(r, *type);
    if (!v) return std::nullopt;
    p.value = std::move(*v);
    params.push_back(std::move(p));
  }
  if (same_name(proc, "sp_executesql") || same_name(proc, "sys.sp_executesql")) {
    // The first parameter is the statement, the second its declaration, and the values start at
    // index 2.
    if (params.empty()) return std::nullopt;
    req.text = params[0].value.text();
    if (params.size() > 1) req.declaration = params[1].value.text();
    for (std::size_t i = 2; i < params.size(); ++i) req.params.push_back(std::move(params[i]));
  } else {
    req.text = "EXEC " + proc;
    req.params = std::move(params);
  }
  return req;
}

std::expected<std::vector<Row>, ServerMessage> parse_bulk(std::string_view data, std::uint32_t version) {
  auto cut_short = [] {
    return server_error(
        4804,
        "While reading current row from host, a premature end-of-message was encountered--an incoming data stream was "
        "interrupted when the server expected to see more data. The host program may have terminated. Ensure that you "
        "are using a supported client application programming interface (API).");
  };
  ByteReader r(data);
  if (r.u8() != kColMetadata) return std::unexpected(cut_short());
  auto cols = read_colmetadata(r, version);
  if (!cols) return std::unexpected(cut_short());
  std::vector<Row> rows;
  while (r.remaining() > 0) {
    std::uint8_t token = r.u8();
    if (token == kDone) break;
    if (token != kRow && token != kNbcRow) return std::unexpected(cut_short());
    std::string bitmap;
    // One bit for each column, rounded up to whole bytes: 10 columns take 2.
    if (token == kNbcRow) bitmap = std::string(r.bytes((cols->size() + 7) / 8));
    Row row;
    for (std::size_t i = 0; i < cols->size(); ++i) {
      // A set bit means NULL with no bytes in the row; column index 9 is bit 1 of byte 1. The
      // failed test comes first because a short read may leave too little bitmap to index.
      if (token == kNbcRow && !r.failed && (static_cast<std::uint8_t>(bitmap[i / 8]) >> (i % 8)) & 1) {
        row.emplace_back();
        continue;
      }
      auto v = read_value(r, (*cols)[i]);
      // A value refused while the reader is still good has a bad length; a failed reader means the
      // message ended early.
      if (!v && !r.failed)
        return std::unexpected(server_error(
            4815, "Received an invalid column length from the bcp client for colid " + std::to_string(i + 1) + "."));
      if (!v) return std::unexpected(cut_short());
      row.push_back(std::move(*v));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kv::test::tds
