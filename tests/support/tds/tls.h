// The server side of TLS as a SQL Server speaks it to TDS 7.x clients: the handshake travels in
// the payload of PRELOGIN packets, after it the records go on the socket as they are (for the
// whole session, or for the login packet only). OpenSSL over memory buffers: the connection hands
// it the bytes it read and sends the bytes it gives back. Used by one connection's thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kv::test::tds {

// A server certificate and its key, both PEM; one context serves every connection of a server.
class TlsContext {
 public:
  // Throws std::runtime_error when the certificate or key is unusable.
  TlsContext(const std::string& cert_pem, const std::string& key_pem);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  void* native() const { return ctx_; }

 private:
  void* ctx_ = nullptr;
};

class TlsSession {
 public:
  explicit TlsSession(const TlsContext& context);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  enum class Step { More, Done, Failed };
  // Takes bytes from the client and moves the handshake on; its answer waits in `take_output`.
  Step handshake(std::string_view from_client);
  // What the TLS layer has to send (handshake messages, records).
  std::string take_output();

  // Records from the client (any amount); the plaintext they complete goes to `plain`. False when
  // the records are broken or the client closed the session.
  bool decrypt(std::string_view records, std::string& plain);
  // Plaintext as records, ready to send.
  std::string encrypt(std::string_view plain);
  // Why the last step failed (the library's text).
  const std::string& error() const { return error_; }

 private:
  void* ssl_ = nullptr;
  void* in_ = nullptr;   // memory buffer the client's bytes go into
  void* out_ = nullptr;  // memory buffer the bytes to send come out of
  std::string error_;
};

}  // namespace kv::test::tds
