// Loopback stand-ins: test CA, HTTPS server (cpp-httplib with OpenSSL) and CONNECT proxy.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT  // cpp-httplib's pkg-config flags may define it already
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include "support/tls_stand_in.h"

#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace kv::test {
namespace {

// Answers a new P-256 key that the caller owns and must free with `EVP_PKEY_free`; it throws
// instead of answering null.
EVP_PKEY* new_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("cannot make a test key");
  return k;
}

// Writes into a memory BIO. `data` points into the BIO's own buffer, so the text is copied out
// before `BIO_free`.
std::string pem_of(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

// The null cipher leaves the key unencrypted, so `HttpsStandIn` can read it back without a
// password.
std::string pem_of(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

// The context carries both certificates because some values are computed from them: "hash" from
// the subject's public key, "keyid:always" from the issuer's key identifier. `X509_add_ext` stores
// a copy, so the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("cannot make a test certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With a null `issuer` the certificate is self-signed: its own name, extensions context and `key`
// stand in for the issuer's. The public key must be set before the "hash" extension is made. The
// caller frees the result.
X509* make_cert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                const std::vector<std::string>& names) {
  // Shared by all authorities and threads of the process, so no two certificates made in one run
  // carry the same serial number.
  static std::atomic<long> serial{1000};
  X509* c = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  // Valid from an hour ago, which tolerates small clock differences, until 30 days (2,592,000
  // seconds) from now.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400L * 30);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : c;
  if (ca) {
    add_ext(c, iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(c, iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c, iss, NID_ext_key_usage, "serverAuth");
  }
  add_ext(c, iss, NID_subject_key_identifier, "hash");
  // Needs a key identifier in the issuer's certificate, which an authority made by this function
  // has from the line above.
  if (issuer) add_ext(c, iss, NID_authority_key_identifier, "keyid:always");
  if (!names.empty()) {
    std::string san;
    for (const auto& n : names) {
      if (!san.empty()) san += ",";
      in6_addr a6;
      in_addr a4;
      bool ip = inet_pton(AF_INET, n.c_str(), &a4) == 1 || inet_pton(AF_INET6, n.c_str(), &a6) == 1;
      san += (ip ? "IP:" : "DNS:") + n;
    }
    add_ext(c, iss, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers every field and extension set above.
  X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256());
  return c;
}

}  // namespace

// ---------------------------------------------------------------- CA

struct TestCa::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // Both free functions accept null, so this also cleans up when the `TestCa` constructor throws
  // halfway.
  ~Impl() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestCa::TestCa(const std::string& common_name) : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->cert = make_cert(common_name, impl_->key, nullptr, nullptr, true, {});
  cert_pem_ = pem_of(impl_->cert);
}

TestCa::~TestCa() = default;

// The first name also becomes the common name; with no names it is "server" and there is no
// alternative-name extension. Each call makes a new key, and the answer holds the server
// certificate alone, without the authority's.
Pem TestCa::issue(const std::vector<std::string>& names) const {
  EVP_PKEY* k = new_key();
  X509* c = make_cert(names.empty() ? "server" : names[0], k, impl_->cert, impl_->key, false, names);
  Pem p{pem_of(c), pem_of(k)};
  X509_free(c);
  EVP_PKEY_free(k);
  return p;
}

Pem TestCa::self_signed(const std::vector<std::string>& names) {
  EVP_PKEY* k = new_key();
  X509* c = make_cert(names.empty() ? "server" : names[0], k, nullptr, nullptr, false, names);
  Pem p{pem_of(c), pem_of(k)};
  X509_free(c);
  EVP_PKEY_free(k);
  return p;
}

// The first match wins when a header is repeated, and an empty header cannot be told from an
// absent one.
std::string StandInRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

// ---------------------------------------------------------------- HTTPS server

struct HttpsStandIn::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  StandInHandler handler;
  // Guards `requests`, which server threads append to while a test reads them.
  mutable std::mutex mu;
  std::vector<StandInRequest> requests;
};

// Routes and TLS settings are in place before the listening thread starts, and the constructor
// returns only once the server runs, so a test can connect right away.
HttpsStandIn::HttpsStandIn(const Pem& pem, StandInHandler handler, HttpsOptions options)
    : impl_(std::make_unique<Impl>()) {
  BIO* cb = BIO_new_mem_buf(pem.cert.data(), static_cast<int>(pem.cert.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(pem.key.data(), static_cast<int>(pem.key.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  impl_->server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!impl_->server->is_valid()) throw std::runtime_error("cannot start the HTTPS stand-in");
  if (options.tls11_only) {
    SSL_CTX* ctx = impl_->server->ssl_context();
    // OpenSSL's stricter security levels refuse TLS 1.0 and 1.1 even when the version range allows
    // them, so the level is lowered here and again in the cipher list.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0");
  }
  // Answers go out at once (no waiting on the client's delayed acknowledgement) and connections
  // stay open for many requests, as a real service's would.
  impl_->server->set_tcp_nodelay(true);
  impl_->server->set_keep_alive_max_count(1000);
  // An empty `std::function` throws when called, hence the default.
  impl_->handler = handler ? std::move(handler) : [](const StandInRequest&) { return StandInResponse{200, "ok"}; };
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    StandInRequest r{req.method, req.path, {}, req.body};
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    {
      // Held for the append only: the handler runs unlocked, so it may itself call `requests()`,
      // and requests can be handled side by side. The request is recorded before its handler runs.
      std::lock_guard lk(impl_->mu);
      impl_->requests.push_back(r);
    }
    StandInResponse out = impl_->handler(r);
    res.status = out.status;
    for (const auto& [k, v] : out.headers) res.set_header(k.c_str(), v);
    if (!out.stream) return res.set_content(out.body, out.content_type.c_str());
    // The provider runs after `serve` has returned and `out` is gone, so it keeps its own copy of
    // `write`. Offset and length are ignored, so a single call to `write` has to deliver all
    // `size` bytes.
    res.set_content_provider(
        static_cast<size_t>(out.stream->size), out.content_type.c_str(),
        [write = out.stream->write](size_t, size_t, httplib::DataSink& sink) {
          return write([&sink](std::string_view piece) { return sink.write(piece.data(), piece.size()); });
        });
  };
  if (options.stream_put) {
    // A route with a content reader gets the request before its body is read; the plain PUT route
    // below receives the body whole.
    impl_->server->Put(
        options.stream_put_pattern, [this, h = options.stream_put](const httplib::Request& req, httplib::Response& res,
                                                                   const httplib::ContentReader& reader) {
          StandInRequest head{req.method, req.path, {}, {}};
          for (const auto& [k, v] : req.headers) head.headers.emplace_back(k, v);
          {
            std::lock_guard lk(impl_->mu);
            impl_->requests.push_back(head);
          }
          BodyStream body;
          // Wraps the reader by reference, so `body` is usable only while the stream handler runs;
          // each piece is valid only during its `sink` call.
          body.read = [&reader](const std::function<bool(std::string_view)>& sink) {
            return reader([&sink](const char* data, size_t n) { return sink(std::string_view(data, n)); });
          };
          const SSL* ssl = req.ssl;
          // Shuts the socket down beneath TLS, so the client gets no orderly TLS close. The
          // descriptor stays open for the server to close.
          body.cut = [ssl] {
            if (ssl) ::shutdown(SSL_get_fd(ssl), SHUT_RDWR);
          };
          StandInResponse out = h(head, body);
          res.status = out.status;
          for (const auto& [k, v] : out.headers) res.set_header(k.c_str(), v);
          res.set_content(out.body, out.content_type.c_str());
        });
  }
  // The library routes by method, so each one gets its own catch-all with a copy of `serve`.
  for (auto* s = impl_->server.get(); auto m : {0, 1, 2, 3, 4}) {
    switch (m) {
      case 0:
        s->Get(".*", serve);
        break;
      case 1:
        s->Post(".*", serve);
        break;
      case 2:
        s->Put(".*", serve);
        break;
      case 3:
        s->Delete(".*", serve);
        break;
      case 4:
        s->Patch(".*", serve);
        break;
    }
  }
  // Binding happens before the thread starts, so the port is already known when the constructor
  // returns. A fixed port that is taken throws.
  if (options.port) {
    if (!impl_->server->bind_to_port("127.0.0.1", options.port))
      throw std::runtime_error("cannot bind the HTTPS stand-in");
    impl_->port = options.port;
  } else {
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  }
  // This thread stays in the accept loop until `stop()`. The wait below also ensures that a
  // destructor run straight afterwards finds a running server to stop.
  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsStandIn::~HttpsStandIn() {
  // Stopping makes the accept loop return; the join must follow before `impl_` goes, because the
  // handlers use it.
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int HttpsStandIn::port() const { return impl_->port; }
std::string HttpsStandIn::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + path;
}
std::vector<StandInRequest> HttpsStandIn::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

// ---------------------------------------------------------------- CONNECT proxy

struct ConnectProxy::Impl {
  // Guards both lists. They are appended to together, so entry i of each belongs to the same
  // CONNECT.
  mutable std::mutex mu;
  std::vector<std::string> targets;
  std::vector<std::string> auths;
  // Its connection callback uses the members above, which therefore have to outlive it.
  std::unique_ptr<LoopbackListener> listener;  // last: stopped first

  // Serves one connection: reads the request head, records the target, connects to loopback, then
  // copies bytes both ways until either side ends or the listener stops.
  void serve(int client) {
    std::string head;
    char buf[16384];
    // Reads up to the blank line that ends the head, or until 65536 bytes have gathered. A client
    // that leaves earlier is not recorded.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    auto line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    std::string auth;
    for (std::size_t p = line_end + 2; p < head.size();) {
      auto e = head.find("\r\n", p);
      std::string line = head.substr(p, e - p);
      // The prefix is 20 characters and one following space is dropped: "Proxy-Authorization:
      // Basic abc" gives "Basic abc". A repeated header replaces the earlier value.
      if (strncasecmp(line.c_str(), "Proxy-Authorization:", 20) == 0)
        auth = line.substr(20 + (line.size() > 20 && line[20] == ' '));
      if (e == std::string::npos) break;
      p = e + 2;
    }
    // Without `MSG_NOSIGNAL`, writing to a client that has gone would raise SIGPIPE and end the
    // test program.
    auto reply = [&](const char* text) { (void)!send(client, text, std::strlen(text), MSG_NOSIGNAL); };
    if (first.rfind("CONNECT ", 0) != 0) return reply("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    std::string target = first.substr(8, first.find(' ', 8) - 8);
    {
      // Recorded before the host check and the connection attempt, so targets answered with 403 or
      // 502 appear too.
      std::lock_guard lk(mu);
      targets.push_back(target);
      auths.push_back(auth);
    }
    auto colon = target.rfind(':');
    std::string host = target.substr(0, colon);
    int port = std::atoi(target.substr(colon + 1).c_str());
    // Compares text without resolving names; both accepted spellings connect to the IPv4 loopback
    // address.
    if (host != "127.0.0.1" && host != "localhost") return reply("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(up);
      return reply("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    }
    // From here the listener knows the socket, so the end of this method only shuts it down; the
    // failure path above closes it directly.
    listener->track(up);
    reply("HTTP/1.1 200 Connection established\r\n\r\n");
    pollfd fds[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
    while (!listener->stopping()) {
      // The 200 ms limit lets an idle tunnel notice that the listener is stopping.
      if (poll(fds, 2, 200) < 0) break;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        // Hang-ups and errors also go to `recv`, whose result of zero or less then ends the
        // tunnel. After a timeout both entries are skipped.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
        // `1 - i` is the opposite side. The end of one direction closes both.
        if (n <= 0 || send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) done = true;
      }
      if (done) break;
    }
    shutdown(up, SHUT_RDWR);
  }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {
  // Captures the heap-allocated `Impl`, whose address stays fixed for the proxy's life.
  impl_->listener = std::make_unique<LoopbackListener>("127.0.0.1", [im = impl_.get()](int fd) { im->serve(fd); });
}

ConnectProxy::~ConnectProxy() = default;

int ConnectProxy::port() const { return impl_->listener->port(); }
std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lk(impl_->mu);
  return impl_->targets;
}
// Holds "" for a CONNECT without the header, which keeps the positions in step with `targets()`.
std::vector<std::string> ConnectProxy::authorizations() const {
  std::lock_guard lk(impl_->mu);
  return impl_->auths;
}

// ---------------------------------------------------------------- temp folder

}  // namespace kv::test
