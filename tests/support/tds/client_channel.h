// One client connection of the TDS stand-in: reading whole messages (packets up to the one marked
// end-of-message), noticing an ATTENTION packet while an answer is being sent, and writing the
// answer's token stream in packets of the agreed size through a writer that is also the sink the
// engine reports results to. Once TLS is set up the packets travel inside its records. Used by the
// connection's own thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/tds/engine.h"
#include "support/tds/protocol.h"
#include "support/tds/tls.h"

namespace kv::test::tds {

// The socket is the caller's: it closes it once the channel is done with it.
class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  struct Message {
    std::uint8_t type = 0;
    std::string data;
  };
  // The next whole message; nullopt once the client has gone (or the channel was cut).
  std::optional<Message> read_message();
  // True once an ATTENTION packet has arrived (looked for without blocking). Other packets that
  // arrive meanwhile are kept for `read_message`.
  bool attention();
  // Waits up to `d` for an ATTENTION packet; true when one came.
  bool wait_attention(std::chrono::milliseconds d);
  void clear_attention() { attention_ = false; }

  // Sends `payload` as one message of `type` (packets of the agreed size; the last one, when `eom`,
  // marked end-of-message). False once the connection is gone.
  bool send(std::uint8_t type, std::string_view payload, bool eom = true);
  void set_packet_size(std::uint32_t size) { packet_size_ = size; }
  // The session number every packet's header carries.
  void set_spid(std::uint16_t spid) { spid_ = spid; }
  // Called with true when a write finds the client not taking what is sent, and with false once
  // it takes it again.
  void on_network_wait(std::function<void(bool)> f) { on_network_wait_ = std::move(f); }
  std::uint32_t packet_size() const { return packet_size_; }
  // Closes the connection once `bytes` more bytes have been sent (the rest of a packet is dropped).
  void cut_after(std::uint64_t bytes) { cut_at_ = sent_ + bytes; }
  void cut();
  bool closed() const { return closed_; }
  int fd() const { return fd_; }
  // From now on packets travel inside `tls`'s records (the handshake is done); `stop_tls` goes
  // back to plain packets (a session that encrypts the login only).
  void start_tls(std::unique_ptr<TlsSession> tls) { tls_ = std::move(tls); }
  void stop_tls() { tls_.reset(), plain_.clear(); }
  bool encrypted() const { return tls_ != nullptr; }

 private:
  struct Packet {
    std::uint8_t type = 0;
    std::uint8_t status = 0;
    std::string data;
  };
  std::optional<Packet> read_packet();
  bool read_exact(char* p, std::size_t n);
  bool read_raw(char* p, std::size_t n);
  bool write_all(const char* p, std::size_t n);
  bool write_raw(const char* p, std::size_t n);

  int fd_;
  bool closed_ = false;
  bool attention_ = false;
  std::uint32_t packet_size_ = 4096;
  std::uint8_t packet_id_ = 1;
  std::uint16_t spid_ = 0;
  bool network_wait_ = false;
  std::function<void(bool)> on_network_wait_;
  void network_wait(bool now);
  std::uint64_t sent_ = 0;
  std::optional<std::uint64_t> cut_at_;
  std::deque<Packet> pending_;
  std::unique_ptr<TlsSession> tls_;
  std::string plain_;  // decrypted bytes not read yet
};

// Writes one answer (to a batch, an RPC or a bulk load) as tokens. DONE tokens are held back
// until the next token shows whether more follows, so the last one goes out without the MORE
// bit; an RPC's statements end in DONEINPROC and the answer in RETURNSTATUS and DONEPROC.
class ResponseWriter final : public ResultSink {
 public:
  // `on_attention` runs when the answer ends in a cancel, before the client hears of it.
  ResponseWriter(Channel& channel, std::uint32_t version, bool rpc, std::string server_name,
                 std::function<void()> on_attention = {});

  void info(const ServerMessage& m) override;
  void error(const ServerMessage& m) override;
  void done(std::optional<std::uint64_t> rows) override;
  bool begin_result(const std::vector<Column>& columns) override;
  bool row(const Row& row) override;
  bool end_result() override;
  void database_changed(const std::string& now, const std::string& before) override;
  void count_rows(bool on) override { count_rows_ = on; }
  void transaction(std::uint8_t envchange_type, std::uint64_t id) override;

  void cut_after_rows(std::uint64_t rows) { cut_after_rows_ = rows; }
  // True once the client cancelled or the connection was cut; the answer then stops.
  bool stopped() const { return stopped_; }
  // Ends the answer: the last DONE (or RETURNSTATUS and DONEPROC), end-of-message; after a cancel,
  // the DONE with the attention flag.
  void finish();

 private:
  void settle_done();
  bool flush_full_packets();
  void stop_for_attention();

  Channel& ch_;
  std::uint32_t version_;
  bool rpc_;
  std::string server_;
  std::function<void()> on_attention_;
  std::string buf_;
  struct PendingDone {
    std::uint16_t status = 0;
    std::uint64_t count = 0;
  };
  std::optional<PendingDone> pending_;
  bool any_error_ = false;
  bool stopped_ = false;
  bool attention_ = false;
  std::vector<WireColumn> cols_;
  std::uint64_t rows_in_set_ = 0;
  std::uint64_t rows_sent_ = 0;
  bool count_rows_ = true;
  std::optional<std::uint64_t> cut_after_rows_;
};

}  // namespace kv::test::tds
