// The HTTP client on libcurl: trust (system store plus the CA bundle as extra anchors), TLS 1.2
// and 1.3 only, connect time-out, and the proxy decision made at build time.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/number.h"
#include "core/service_address.h"
#include "core/text.h"
#include "env/env.h"
#include "net/auto_proxy.h"
#include "net/http_client.h"
#include "net/network.h"
#include "net/unverified_client.h"
#include "parallel/pool.h"

namespace kv::net {
namespace {

// The library's own set-up runs once in a process, before its first handle.
std::once_flag g_curl_init;

void init_curl() {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long kTlsVersions =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
// The most a request body is read at once (the largest upload buffer the library accepts).
constexpr long kUploadBufferBytes = 2L * 1024 * 1024;
// The first piece of a body is read small, so that its bytes start on their way at once instead of
// after a whole buffer was read; the pieces after it fill the buffer.
constexpr std::size_t kFirstPieceBytes = 64 * 1024;

using SharedStore = std::shared_ptr<X509_STORE>;

struct ClientConfig {
  std::chrono::milliseconds connect_timeout{30'000};
  bool verify = true;
  std::vector<std::string> extra_anchors;  // DER
  std::optional<std::filesystem::path> trust_store_file;
  // The system anchors and the extra ones, parsed once and shared (see `TrustStores`);
  // none when that store could not be built, and the library then loads the system file itself
  // for every connection, with its own error when it cannot.
  SharedStore trust_store;
  ProxyDecision proxy;
};

// Adds the extra anchors (DER) to `store`; one that does not parse is left out.
void add_anchors(X509_STORE* store, const std::vector<std::string>& anchors) {
  for (const auto& der : anchors) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) continue;
    X509_STORE_add_cert(store, cert);  // a certificate already present is not an error
    X509_free(cert);
  }
}

// What a trust store is built from: the system file's bytes (the library's own CA file, or the
// file a test stands in for it), the library's hashed folder beside it (none with a stand-in
// file) and the extra anchors.
struct TrustSource {
  std::string file;
  std::string folder;
  std::string pem;
  std::vector<std::string> anchors;
  bool operator==(const TrustSource&) const = default;
};

// The system file named by `override_file` or else the library's default; nothing when there is
// no such file to read (the library then reports it as it always did).
std::optional<TrustSource> trust_source(env::Env& env, const std::optional<std::filesystem::path>& override_file,
                                        const std::vector<std::string>& anchors) {
  TrustSource t;
  if (override_file) {
    t.file = override_file->string();
  } else {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !info->cainfo) return std::nullopt;
    t.file = info->cainfo;
    if (info->capath) t.folder = info->capath;
  }
  auto pem = env.read_file(t.file);
  if (!pem) return std::nullopt;
  t.pem = std::move(*pem);
  t.anchors = anchors;
  return t;
}

// Parsing the system file (over a hundred certificates) is most of a first connection's set-up,
// so the store is built once and shared by every client built from the same source: the same
// file bytes and the same extra anchors. A changed file or bundle builds a new store; a client
// keeps the store it was built with. A store is never changed once built, so clients on any
// thread share it. It holds what the library would load (every certificate and revocation list
// of the file, and the folder's lookup) with the flags the library gives the store it loads.
SharedStore build_trust_store(const TrustSource& t) {
  SharedStore store(X509_STORE_new(), X509_STORE_free);
  if (!store) return nullptr;
  // As the library's own file load reads it: no pass phrase asked, and a certificate or list that
  // cannot be added fails the whole file.
  int loaded = 0;
  bool added = true;
  if (BIO* bio = BIO_new_mem_buf(t.pem.data(), static_cast<int>(t.pem.size()))) {
    if (STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, const_cast<char*>(""))) {
      for (int i = 0; added && i < sk_X509_INFO_num(items); ++i) {
        X509_INFO* item = sk_X509_INFO_value(items, i);
        if (item->x509) added = X509_STORE_add_cert(store.get(), item->x509) == 1 && ++loaded;
        if (added && item->crl) added = X509_STORE_add_crl(store.get(), item->crl) == 1 && ++loaded;
      }
      sk_X509_INFO_pop_free(items, X509_INFO_free);
    }
    BIO_free(bio);
  }
  bool ok = added && loaded > 0;
  if (ok && !t.folder.empty()) ok = X509_STORE_load_path(store.get(), t.folder.c_str()) == 1;
  if (ok) add_anchors(store.get(), t.anchors);
  ERR_clear_error();
  if (!ok) return nullptr;
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

// The last store built, and what it was built from.
struct TrustStores {
  std::mutex mu;
  std::optional<TrustSource> source;
  SharedStore store;

  SharedStore cached(const TrustSource& t) {
    std::lock_guard lk(mu);
    return source == t ? store : nullptr;
  }

  SharedStore shared(const TrustSource& t) {
    std::lock_guard lk(mu);
    if (source == t) return store;
    SharedStore built = build_trust_store(t);
    if (built) {
      source = t;
      store = built;
    }
    return built;
  }
};

std::shared_ptr<TrustStores> make_trust_stores() { return std::make_shared<TrustStores>(); }

namespace {

HttpError::Kind classify(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return HttpError::Kind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpError::Kind::Tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HttpError::Kind::Send;
    default:
      return HttpError::Kind::Other;
  }
}

struct Transfer {
  HttpResponse response;
  bool headers_only = false;
  bool headers_done = false;  // headers of a final response arrived (headers-only requests stop here)
  bool follow = false;        // redirects are being followed: their bodies are read and dropped
  bool discarding = false;    // the body of this response is a redirect's
  std::uint64_t limit = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  bool sink_refused = false;
  const std::function<bool(std::string_view)>* sink = nullptr;
  std::optional<std::uint64_t> announced;  // the Content-Length of the response being read
  const std::function<void(std::optional<std::uint64_t>)>* length = nullptr;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  std::string_view trimmed = line;
  while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n')) trimmed.remove_suffix(1);
  if (trimmed.starts_with("HTTP/")) {
    // A new response (an interim 1xx): start over.
    t->response.headers.clear();
    t->discarding = false;
    t->announced.reset();
    auto sp = trimmed.find(' ');
    t->response.status =
        sp == std::string_view::npos ? 0 : std::strtol(std::string(trimmed.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if (trimmed.empty()) {
    if (t->headers_only && t->response.status >= 200) {
      t->headers_done = true;
      return 0;  // stop: nothing after the headers is read
    }
    t->discarding = t->follow && is_redirect(t->response.status) && t->response.header("location");
    if (!t->discarding && t->response.status >= 200 && t->length) (*t->length)(t->announced);
  } else if (auto colon = trimmed.find(':'); colon != std::string_view::npos) {
    std::string_view name = trimmed.substr(0, colon);
    std::string_view value = trimmed.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (!t->headers_only && text::ascii_iequals(name, "content-length")) {
      // A reply announced longer than the limit is refused before its body is read.
      std::uint64_t announced = 0;
      bool number = !value.empty();
      for (char c : value) {
        if (c < '0' || c > '9' || announced > (UINT64_MAX - 9) / 10) {
          number = false;
          break;
        }
        announced = announced * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (number && announced > t->limit) {
        t->too_large = true;
        return 0;
      }
      if (number) t->announced = announced;
    }
    t->response.headers.push_back({std::string(name), std::string(value)});
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->headers_only) return 0;
  const std::size_t count = size * n;
  t->received += count;
  if (t->received > t->limit) {
    t->too_large = true;
    return 0;
  }
  if (t->discarding) return count;
  if (t->sink) {
    if (!(*t->sink)(std::string_view(data, count))) {
      t->sink_refused = true;
      return 0;
    }
    return count;
  }
  t->response.body.append(data, count);
  return count;
}

struct SourceState {
  const HttpRequest::BodySource* source;
  std::uint64_t position;
};

size_t on_read(char* out, size_t size, size_t n, void* user) {
  auto* s = static_cast<SourceState*>(user);
  const std::uint64_t left = s->source->size - std::min(s->position, s->source->size);
  const std::size_t room = s->position == 0 ? std::min(size * n, kFirstPieceBytes) : size * n;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
  if (want == 0) return 0;
  auto got = s->source->read(s->position, out, want);
  if (!got || *got == 0 || *got > want) return CURL_READFUNC_ABORT;
  s->position += *got;
  return *got;
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* s = static_cast<SourceState*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  s->position = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

CURLcode use_shared_store(CURL*, void* ssl_ctx, void* user) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  const auto* anchors = static_cast<const std::vector<std::string>*>(user);
  add_anchors(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)), *anchors);
  return CURLE_OK;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const HttpHeader& h) { return text::ascii_iequals(h.name, name); });
}

class CurlClient final : public HttpClient {
 public:
  CurlClient(CURL* h, ClientConfig cfg, Network network) : h_(h), cfg_(std::move(cfg)), network_(std::move(network)) {}
  ~CurlClient() override { curl_easy_cleanup(h_); }

  std::expected<HttpResponse, HttpError> send(const HttpRequest& req_in) override {
    std::lock_guard lk(mu_);
    HttpRequest req = req_in;
    if (!cfg_.verify) {
      // Nothing of the caller's goes over a connection whose peer is not verified.
      req.method = "GET";
      req.headers.clear();
      req.body.clear();
      req.body_source.reset();
      req.reply_sink = nullptr;
      req.reply_length = nullptr;
      req.headers_only = true;
    }
    auto target = parse_service_address(req.url, "The request address");
    if (!target) return std::unexpected(HttpError{HttpError::Kind::Refused, target.error()});

    using R = HttpRequest::Redirects;
    R redirects = req.headers_only ? R::None : req.redirects;
    const bool carries = !req.body.empty() || req.body_source || has_header(req.headers, "authorization");
    if (redirects == R::AnyHost && carries) redirects = R::SameOrigin;
    const auto started = Clock::now();

    for (int hop = 0;; ++hop) {
      // The request's time limit covers every hop.
      std::optional<std::chrono::milliseconds> left;
      if (req.timeout)
        left = *req.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      std::string location;
      auto r = perform(req, redirects != R::None, left, location);
      if (!r || redirects == R::None || !is_redirect(r->status) || location.empty()) return r;
      if (hop == kMaxRedirects)
        return std::unexpected(HttpError{HttpError::Kind::Refused,
                                         "more than " + std::to_string(kMaxRedirects) + " redirects", r->status});
      auto next = parse_service_address(location, "The redirect address");
      if (!next) return std::unexpected(HttpError{HttpError::Kind::Refused, next.error(), r->status});
      if (redirects == R::SameOrigin && !next->same_origin(*target))
        return std::unexpected(HttpError{
            HttpError::Kind::Refused,
            "the server redirected the request to another host (" + next->origin() + "); it was not sent there",
            r->status});
      // 303 asks for the result with a GET; 301 and 302 turn a POST into one, as browsers do.
      if ((r->status == 303 && req.method != "GET" && req.method != "HEAD") ||
          ((r->status == 301 || r->status == 302) && req.method == "POST")) {
        req.method = "GET";
        req.body.clear();
        req.body_source.reset();
        std::erase_if(req.headers, [](const HttpHeader& h) { return text::ascii_iequals(h.name, "content-type"); });
      }
      req.url = std::move(location);
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxRedirects = 10;

  // One exchange with `req.url`; `location` receives the absolute address a redirect names.
  std::expected<HttpResponse, HttpError> perform(const HttpRequest& req, bool follow,
                                                 std::optional<std::chrono::milliseconds> limit,
                                                 std::string& location) {
    curl_easy_reset(h_);
    char errbuf[CURL_ERROR_SIZE] = {0};
    Transfer t;
    t.headers_only = req.headers_only;
    t.follow = follow;
    t.limit = req.reply_limit.bytes;
    t.sink = req.reply_sink ? &req.reply_sink : nullptr;
    t.length = req.reply_length ? &req.reply_length : nullptr;
    CURL* h = h_;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed above, hop by hop, under the address rule
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg_.connect_timeout.count()));
    if (limit) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, limit->count())));
    if (req.low_speed) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, req.low_speed->bytes_per_second));
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(req.low_speed->window.count())));
    }
    if (req.headers_only) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);

    // Trust and TLS versions.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, kTlsVersions);
    curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, kTlsVersions);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, cfg_.verify ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, cfg_.verify ? 2L : 0L);
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    if (cfg_.trust_store) {
      // The shared store holds the system anchors and the extra ones: the library loads nothing.
      curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
      curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_shared_store);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, cfg_.trust_store.get());
    } else if (cfg_.trust_store_file) {
      curl_easy_setopt(h, CURLOPT_CAINFO, cfg_.trust_store_file->c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    if (!cfg_.trust_store && !cfg_.extra_anchors.empty()) {
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &cfg_.extra_anchors);
    }

    // Proxy.
    switch (cfg_.proxy.mode) {
      case ProxyDecision::Mode::Defaults:
        break;  // the environment's proxy variables apply
      case ProxyDecision::Mode::Fixed:
        curl_easy_setopt(h, CURLOPT_PROXY, cfg_.proxy.proxy.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, cfg_.proxy.no_proxy.c_str());
        break;
      case ProxyDecision::Mode::PerRequest: {
        auto p = proxy_for_request(network_, req.url);
        if (p && parse_proxy_url(*p) && p->find("://") != std::string::npos) {
          per_request_proxy_ = *p;
        } else {
          per_request_proxy_.clear();  // empty: direct, whatever the environment says
        }
        curl_easy_setopt(h, CURLOPT_PROXY, per_request_proxy_.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        break;
      }
    }

    // Method, headers and body.
    curl_slist* headers = nullptr;
    bool has_content_type = false;
    for (const auto& hd : req.headers) {
      if (text::ascii_iequals(hd.name, "Content-Type")) has_content_type = true;
      std::string line = hd.name + (hd.value.empty() ? ";" : ": " + hd.value);
      headers = curl_slist_append(headers, line.c_str());
    }
    headers = curl_slist_append(headers, "Expect:");
    const std::string_view body = req.body;
    SourceState source{req.body_source ? &*req.body_source : nullptr, 0};
    bool with_body = !body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (source.source) {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source.source->size));
      // A large body is read in the largest pieces the library takes rather than 64 KiB at a time.
      curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, &source);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &source);
      if (req.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.method == "GET" && body.empty()) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (with_body) {
      if (!has_content_type) headers = curl_slist_append(headers, "Content-Type:");
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(headers);

    if (t.too_large)
      return std::unexpected(
          HttpError{HttpError::Kind::TooLarge,
                    "the reply is larger than " + number::size_text(t.limit) + ", the most this request accepts",
                    t.response.status});
    if (t.sink_refused)
      return std::unexpected(HttpError{HttpError::Kind::Aborted, "the reply could not be stored", t.response.status});
    if (rc == CURLE_OK || (req.headers_only && t.headers_done)) {
      if (rc == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        if (code) t.response.status = code;
        char* redirect = nullptr;
        if (follow && is_redirect(t.response.status) &&
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
          location = redirect;
      }
      return std::move(t.response);
    }
    HttpError e;
    e.kind = classify(rc);
    curl_off_t ready = 0;  // microseconds until the request was about to be sent, 0 when it never was
    e.reached =
        t.response.status != 0 || (curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &ready) == CURLE_OK && ready > 0);
    e.message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    e.message = std::string(text::trim(e.message));
    return std::unexpected(std::move(e));
  }

  std::mutex mu_;
  CURL* h_;
  ClientConfig cfg_;
  Network network_;  // its proxy answers, for a client that asks per request
  std::string per_request_proxy_;
};

std::expected<HttpClientPtr, std::string> build(const Network& network, std::chrono::milliseconds timeout, bool verify,
                                                ProxyDecision (*decide_proxy)(const Network&)) {
  init_curl();
  ClientConfig cfg;
  cfg.connect_timeout = timeout;
  cfg.verify = verify;
  // A missing or broken bundle only means no extra anchors; start-up reports it. A path that names
  // no regular file (a named pipe, a device, a folder) fails the request that would trust it, in
  // words naming it.
  auto bundle = load_ca_bundle(network.settings());
  if (verify && bundle.not_regular)
    return std::unexpected("The CA bundle named as \"caBundlePath\" in " +
                           network.settings().path_text().value_or("network.json") +
                           " cannot be used: " + bundle.summary.value_or(""));
  cfg.extra_anchors = std::move(bundle.certificates);
  cfg.trust_store_file = network.system_trust_file();
  TrustStores& stores = network.trust_stores();
  // A store not built yet is parsed on the CPU pool while the proxy is decided here (which may ask
  // the desktop's settings tool and wait for it).
  std::optional<TrustSource> source =
      verify ? trust_source(network.env(), cfg.trust_store_file, cfg.extra_anchors) : std::nullopt;
  if (source) cfg.trust_store = stores.cached(*source);
  if (source && !cfg.trust_store) {
    auto parse_store = [&cfg, &source, &stores] {
      try {
        cfg.trust_store = stores.shared(*source);
      } catch (const std::exception&) {
        cfg.trust_store = nullptr;  // the library loads the file itself
      }
    };
    parallel::JobGroup parse;
    parse.run(parse_store);
    cfg.proxy = decide_proxy(network);
    parse.wait();
  } else {
    cfg.proxy = decide_proxy(network);
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !info->ssl_version || !(info->features & CURL_VERSION_SSL))
    return std::unexpected(std::string("Failed to build the TLS configuration: the HTTP library has no TLS support"));
  CURL* h = curl_easy_init();
  if (!h) return std::unexpected(std::string("Failed to build HTTP client: cannot create a transfer handle"));
  return std::make_unique<CurlClient>(h, std::move(cfg), network);
}

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (text::ascii_iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::expected<HttpClientPtr, std::string> build_http_client(const Network& network,
                                                            std::chrono::milliseconds connect_timeout) {
  return build(network, connect_timeout, true, apply_proxy_settings);
}

std::expected<HttpClientPtr, std::string> build_fallback_http_client(const Network& network,
                                                                     std::chrono::milliseconds connect_timeout) {
  return build(network, connect_timeout, true, proxy_defaults);
}

std::expected<HttpClientPtr, std::string> build_unverified_http_client(const Network& network,
                                                                       std::chrono::milliseconds connect_timeout) {
  return build(network, connect_timeout, false, apply_proxy_settings);
}

std::string tls_backend_label() {
  init_curl();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string ssl = info && info->ssl_version ? info->ssl_version : "OpenSSL";
  return ssl + " via libcurl " + (info ? info->version : "") + " (platform verifier)";
}

HttpClientFactory service_http_clients(const Network& network) {
  return [network] { return build_http_client(network, kServiceConnectTimeout); };
}

}  // namespace kv::net
