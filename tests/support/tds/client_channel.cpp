/*
 * Carries TDS packets over a client's socket, plain or inside TLS records, and builds the token
 * stream of an answer on top of them. Reading and writing meet in the search for a cancel: a write
 * that finds input waiting reads packets, notes an ATTENTION and queues the others for the next
 * message. The response writer collects tokens in a buffer, sends full packets as it grows and
 * checks for a cancel after each such flush. Its calls return false once the answer must stop, and
 * finish then closes the stream in the way that fits the reason.
 */
#include "support/tds/client_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::test::tds {

void Channel::cut() {
  // Shuts the socket down without closing the descriptor, which belongs to the caller. The flag
  // makes a second cut do nothing.
  if (!closed_) ::shutdown(fd_, SHUT_RDWR);
  closed_ = true;
}

bool Channel::read_exact(char* p, std::size_t n) {
  if (!tls_) return read_raw(p, n);
  // One recv may bring part of a record or several records, so decrypted bytes gather in plain_
  // until n are there, and what is left over serves the next read.
  while (plain_.size() < n) {
    char buf[16384];
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !tls_->decrypt(std::string_view(buf, static_cast<std::size_t>(r)), plain_)) {
      closed_ = true;
      return false;
    }
  }
  std::memcpy(p, plain_.data(), n);
  plain_.erase(0, n);
  return true;
}

bool Channel::read_raw(char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd_, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      closed_ = true;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool Channel::write_all(const char* p, std::size_t n) {
  if (!tls_) return write_raw(p, n);
  const std::string records = tls_->encrypt(std::string_view(p, n));
  return write_raw(records.data(), records.size());
}

bool Channel::write_raw(const char* p, std::size_t n) {
  while (n > 0 && !closed_) {
    // While the client is not reading (a cancel on its way), look at what it sends.
    pollfd pfd{fd_, POLLOUT | POLLIN, 0};
    // Waits for room and for input together, waking at least once a second. MSG_DONTWAIT below
    // keeps send from blocking when the room is smaller than what is left, so a partial write just
    // goes round the loop again.
    if (::poll(&pfd, 1, 1000) < 0 && errno != EINTR) break;
    if (pfd.revents & (POLLERR | POLLNVAL)) break;
    if ((pfd.revents & POLLIN) && !attention_) attention();
    if (!(pfd.revents & POLLOUT)) {
      network_wait(true);
      continue;
    }
    ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (w <= 0) break;
    network_wait(false);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  if (n > 0) closed_ = true;
  return n == 0;
}

void Channel::network_wait(bool now) {
  // Reports changes only, so the callback hears one true and one false per stall however often the
  // loop polls.
  if (now == network_wait_) return;
  network_wait_ = now;
  if (on_network_wait_) on_network_wait_(now);
}

std::optional<Channel::Packet> Channel::read_packet() {
  if (closed_) return std::nullopt;
  char h[8];
  if (!read_exact(h, 8)) return std::nullopt;
  Packet p;
  p.type = static_cast<std::uint8_t>(h[0]);
  p.status = static_cast<std::uint8_t>(h[1]);
  // The length is big-endian and includes the header: bytes 0x10 0x00 mean 4096, so 4088 bytes of
  // data follow. A length under 8 would make the subtraction below wrap, so it ends the
  // connection.
  std::size_t len = (static_cast<std::uint8_t>(h[2]) << 8) | static_cast<std::uint8_t>(h[3]);
  if (len < 8) {
    closed_ = true;
    return std::nullopt;
  }
  p.data.resize(len - 8);
  if (!read_exact(p.data.data(), p.data.size())) return std::nullopt;
  return p;
}

std::optional<Channel::Message> Channel::read_message() {
  Message m;
  for (bool first = true;; first = false) {
    std::optional<Packet> p;
    // Packets set aside by attention() came off the socket earlier, so they are used up before a
    // new one is read.
    if (!pending_.empty()) {
      p = std::move(pending_.front());
      pending_.pop_front();
    } else {
      p = read_packet();
    }
    if (!p) return std::nullopt;
    if (first) m.type = p->type;
    m.data += p->data;
    if (p->status & 0x01) return m;
  }
}

bool Channel::attention() {
  while (!attention_ && !closed_) {
    pollfd pfd{fd_, POLLIN, 0};
    // With TLS, a packet may already be decrypted in plain_ while the socket shows nothing, so
    // poll is asked only when plain_ is empty. A hang-up or error counts as input, so that
    // read_packet meets it and marks the channel closed.
    if (plain_.empty() && (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & (POLLIN | POLLHUP | POLLERR)))) break;
    auto p = read_packet();
    if (!p) break;
    if (p->type == kAttention)
      attention_ = true;
    else
      pending_.push_back(std::move(*p));
  }
  return attention_;
}

bool Channel::wait_attention(std::chrono::milliseconds d) {
  // Looks at what has already arrived before waiting. A packet of another type also ends the wait,
  // and is queued.
  if (attention()) return true;
  pollfd pfd{fd_, POLLIN, 0};
  int r = ::poll(&pfd, 1, static_cast<int>(d.count()));
  if (r > 0) return attention();
  return false;
}

bool Channel::send(std::uint8_t type, std::string_view payload, bool eom) {
  std::size_t chunk = packet_size_ - 8;
  std::size_t off = 0;
  // The loop body runs at least once, so an empty payload still gives a packet of just a header.
  // With a packet size of 4096, a payload of 5000 bytes goes out as 4088 and 912, and the second
  // packet carries the end mark.
  do {
    std::size_t n = std::min(chunk, payload.size() - off);
    bool last = off + n == payload.size();
    char h[8];
    h[0] = static_cast<char>(type);
    h[1] = static_cast<char>(last && eom ? 0x01 : 0x00);
    h[2] = static_cast<char>((n + 8) >> 8);
    h[3] = static_cast<char>((n + 8) & 0xFF);
    h[4] = static_cast<char>(spid_ >> 8);
    h[5] = static_cast<char>(spid_ & 0xFF);
    h[6] = static_cast<char>(packet_id_++);
    h[7] = 0;
    std::string packet(h, 8);
    packet.append(payload.substr(off, n));
    std::size_t allowed = packet.size();
    // Trims the packet to what the cut still allows: with 10 bytes left, the header and two bytes
    // of data go out. The comparison keeps the unsigned subtraction from wrapping. The count is of
    // packet bytes before encryption.
    if (cut_at_)
      allowed = static_cast<std::size_t>(std::min<std::uint64_t>(allowed, *cut_at_ > sent_ ? *cut_at_ - sent_ : 0));
    if (!write_all(packet.data(), allowed)) return false;
    sent_ += allowed;
    if (allowed < packet.size()) {
      cut();
      return false;
    }
    off += n;
  } while (off < payload.size());
  return !closed_;
}

ResponseWriter::ResponseWriter(Channel& channel, std::uint32_t version, bool rpc, std::string server_name,
                               std::function<void()> on_attention)
    : ch_(channel),
      version_(version),
      rpc_(rpc),
      server_(std::move(server_name)),
      on_attention_(std::move(on_attention)) {}

void ResponseWriter::settle_done() {
  // Called before another token is written: the held DONE now has a successor, so it goes out with
  // the MORE bit.
  if (!pending_) return;
  write_done(buf_, rpc_ ? kDoneInProc : kDone, pending_->status | kDoneMore, 0xC1, pending_->count, version_);
  pending_.reset();
}

bool ResponseWriter::flush_full_packets() {
  std::size_t chunk = ch_.packet_size() - 8;
  if (buf_.size() < chunk * 2) return !stopped_;
  // With chunks of 4088, a buffer of 10000 bytes sends 4088 and keeps 5912. Whole chunks make full
  // packets. They may split a token, whose rest stays in buf_ and goes out with a later send.
  std::size_t n = (buf_.size() / chunk - 1) * chunk;  // keep at least one packet's worth back
  if (!ch_.send(kReply, std::string_view(buf_).substr(0, n), false)) {
    stopped_ = true;
    return false;
  }
  buf_.erase(0, n);
  if (ch_.attention()) stop_for_attention();
  return !stopped_;
}

void ResponseWriter::stop_for_attention() {
  attention_ = true;
  stopped_ = true;
}

void ResponseWriter::info(const ServerMessage& m) {
  if (stopped_) return;
  settle_done();
  write_message(buf_, kInfo, m, server_, version_);
}

void ResponseWriter::error(const ServerMessage& m) {
  if (stopped_) return;
  settle_done();
  write_message(buf_, kError, m, server_, version_);
  any_error_ = true;
  // The error's DONE is held like a statement's, so a later token sends it with MORE and finish
  // sends it without.
  pending_ = PendingDone{kDoneError, 0};
}

void ResponseWriter::done(std::optional<std::uint64_t> rows) {
  if (stopped_) return;
  settle_done();
  pending_ = PendingDone{static_cast<std::uint16_t>(rows ? kDoneCount : 0), rows.value_or(0)};
}

bool ResponseWriter::begin_result(const std::vector<Column>& columns) {
  if (stopped_) return false;
  settle_done();
  cols_.clear();
  for (const auto& c : columns) cols_.push_back(wire_column(c, version_));
  write_colmetadata(buf_, cols_, version_);
  rows_in_set_ = 0;
  return flush_full_packets();
}

bool ResponseWriter::row(const Row& in) {
  if (stopped_) return false;
  if (in.size() != cols_.size()) {
    error({50000, "TDS stand-in: a scripted row has " + std::to_string(in.size()) + " values for " +
                      std::to_string(cols_.size()) + " columns"});
    stopped_ = true;
    return false;
  }
  // The row is converted in full before any of it is written, so a refused value leaves no half
  // row in the buffer. error() must come before stopped_ is set, as it writes nothing afterwards.
  Row converted(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto v = convert(in[i], cols_[i].declared);
    if (v && v->is_null() && !cols_[i].column.nullable)
      v = std::unexpected(ServerMessage{50000, "TDS stand-in: NULL in NOT NULL column " + cols_[i].column.name});
    if (!v) {
      error(v.error());
      stopped_ = true;
      return false;
    }
    converted[i] = std::move(*v);
  }
  write_row(buf_, cols_, converted, version_);
  ++rows_in_set_;
  ++rows_sent_;
  // Rows are counted over the whole answer and not per result set. The buffer goes out without an
  // end mark before the cut, so the client gets the rows but no end of message.
  if (cut_after_rows_ && rows_sent_ >= *cut_after_rows_) {
    ch_.send(kReply, buf_, false);
    buf_.clear();
    ch_.cut();
    stopped_ = true;
    return false;
  }
  return flush_full_packets();
}

bool ResponseWriter::end_result() {
  if (stopped_) return false;
  pending_ = PendingDone{static_cast<std::uint16_t>(count_rows_ ? kDoneCount : 0), count_rows_ ? rows_in_set_ : 0};
  return true;
}

void ResponseWriter::database_changed(const std::string& now, const std::string& before) {
  if (stopped_) return;
  settle_done();
  write_envchange(buf_, 1, now, before);
}

void ResponseWriter::transaction(std::uint8_t envchange_type, std::uint64_t id) {
  if (stopped_) return;
  settle_done();
  std::string descriptor;
  ByteWriter(descriptor).u64(id);
  // A begin carries the transaction's id as the new value; a commit or rollback carries it as the
  // old one.
  if (envchange_type == 8)
    write_envchange_bytes(buf_, 8, descriptor, {});
  else
    write_envchange_bytes(buf_, envchange_type, {}, descriptor);
}

void ResponseWriter::finish() {
  if (ch_.closed()) return;
  // A last look, for a cancel that came after the final flush or during an answer too short to be
  // flushed.
  if (!attention_ && ch_.attention()) attention_ = true;
  if (attention_) {
    // What is buffered ends on a token boundary; the DONE with the attention flag closes it.
    if (on_attention_) on_attention_();
    // The held DONE is dropped, as the attention DONE takes its place. Clearing the flag lets the
    // next answer start without a cancel.
    pending_.reset();
    write_done(buf_, kDone, kDoneAttn, 0, 0, version_);
    ch_.send(kReply, buf_, true);
    ch_.clear_attention();
    buf_.clear();
    return;
  }
  if (stopped_) {
    // A scripted answer that could not be sent (a conversion error was written): end cleanly.
    stopped_ = false;
  }
  if (rpc_) {
    settle_done();
    write_return_status(buf_, any_error_ ? 1 : 0);
    write_done(buf_, kDoneProc, any_error_ ? kDoneError : kDoneFinal, 0, 0, version_);
  } else if (pending_) {
    write_done(buf_, kDone, pending_->status, 0xC1, pending_->count, version_);
    pending_.reset();
  } else {
    write_done(buf_, kDone, kDoneFinal, 0, 0, version_);
  }
  ch_.send(kReply, buf_, true);
  buf_.clear();
}

}  // namespace kv::test::tds
