/*
 * Runs the server end of TLS in memory, with no socket of its own. Bytes from the client go into
 * one memory buffer, OpenSSL works on them, and its answers gather in a second buffer until they
 * are taken out and sent. A session borrows its settings and certificate from a context. The
 * handshake step is repeated with fresh input until it reports done, with the output drained after
 * each step; from then on records are decrypted and encrypted through the same two buffers.
 */
#include "support/tds/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <stdexcept>

namespace kv::test::tds {

namespace {

// Empties OpenSSL's error queue for this thread, so a later failure does not report these entries
// again. Several entries are joined with "; ", and an empty queue gives a general text.
std::string last_error() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? std::string("TLS failed") : out;
}

SSL* ssl_of(void* p) { return static_cast<SSL*>(p); }
BIO* bio_of(void* p) { return static_cast<BIO*>(p); }

}  // namespace

TlsContext::TlsContext(const std::string& cert_pem, const std::string& key_pem) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("TDS stand-in: " + last_error());
  ctx_ = ctx;
  // TLS 1.2, as SQL Server speaks it inside the pre-login; no session tickets (a ticket sent after
  // the handshake would reach a client that has left the packet wrapping already).
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  BIO* cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  BIO* kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO_free(kb);
  // The short circuit keeps a null certificate or key from reaching the context. The certificate
  // goes in first, so a key that does not belong to it is refused here.
  const bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    const std::string why = last_error();
    // A constructor that throws gets no destructor call, so the context is released here.
    SSL_CTX_free(ctx);
    ctx_ = nullptr;
    throw std::runtime_error("TDS stand-in: unusable TLS certificate or key: " + why);
  }
}

TlsContext::~TlsContext() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx_)); }

TlsSession::TlsSession(const TlsContext& context) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context.native()));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(in, -1);  // an empty input means "more to come", not the end
  // The session takes ownership of both buffers here; `in_` and `out_` are borrowed pointers.
  SSL_set_bio(ssl, in, out);
  SSL_set_accept_state(ssl);
  ssl_ = ssl, in_ = in, out_ = out;
}

TlsSession::~TlsSession() { SSL_free(ssl_of(ssl_)); }  // frees both buffers

TlsSession::Step TlsSession::handshake(std::string_view from_client) {
  if (!from_client.empty()) BIO_write(bio_of(in_), from_client.data(), static_cast<int>(from_client.size()));
  // SSL_get_error also looks at the error queue, so a stale entry could turn a plain wish for more
  // input into a failure.
  ERR_clear_error();
  const int r = SSL_do_handshake(ssl_of(ssl_));
  if (r == 1) return Step::Done;
  const int e = SSL_get_error(ssl_of(ssl_), r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return Step::More;
  error_ = last_error();
  return Step::Failed;
}

std::string TlsSession::take_output() {
  std::string out;
  char buf[16384];
  for (int n; (n = BIO_read(bio_of(out_), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Reads until OpenSSL wants more input, since one call may complete several records. An unfinished
// record waits in the input buffer for the next call. `plain` is appended to, not cleared.
bool TlsSession::decrypt(std::string_view records, std::string& plain) {
  if (!records.empty()) BIO_write(bio_of(in_), records.data(), static_cast<int>(records.size()));
  char buf[16384];
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(ssl_of(ssl_), buf, sizeof buf);
    if (n > 0) {
      plain.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    const int e = SSL_get_error(ssl_of(ssl_), n);
    if (e == SSL_ERROR_WANT_READ) return true;
    error_ = e == SSL_ERROR_ZERO_RETURN ? std::string("the client closed the TLS session") : last_error();
    return false;
  }
}

std::string TlsSession::encrypt(std::string_view plain) {
  while (!plain.empty()) {
    // 16384 bytes is the most plaintext one TLS record carries: 40000 bytes go out as 16384, 16384
    // and 7232.
    const int n = SSL_write(ssl_of(ssl_), plain.data(), static_cast<int>(std::min<std::size_t>(plain.size(), 16384)));
    if (n <= 0) break;
    plain.remove_prefix(static_cast<std::size_t>(n));
  }
  return take_output();
}

}  // namespace kv::test::tds
