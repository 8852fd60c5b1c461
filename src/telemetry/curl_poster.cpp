/*
 * Sends HTTP POST requests through one reusable libcurl handle and reports either the status code
 * or a sorted failure. build_curl_poster sets libcurl up once per process and gives each poster
 * its own handle; post then configures that handle afresh for every request. A handle serves one
 * request at a time.
 */
#include <curl/curl.h>

#include <mutex>

#include "telemetry/http_poster.h"

namespace kv::telemetry {

namespace {

// Claims the whole piece as handled, since a smaller count makes curl abort the transfer. Without
// a callback curl would print the response to standard output.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

PostFailure classify(CURLcode c) {
  switch (c) {
    case CURLE_OPERATION_TIMEDOUT: return PostFailure::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return PostFailure::ConnectFailed;
    case CURLE_SEND_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_UPLOAD_FAILED:
    case CURLE_ABORTED_BY_CALLBACK: return PostFailure::RequestRejected;
    default: return PostFailure::TransportError;
  }
}

class CurlPoster final : public HttpPoster {
 public:
  CurlPoster(CURL* h, std::chrono::seconds connect_timeout) : h_(h), connect_timeout_(connect_timeout) {}
  ~CurlPoster() override { curl_easy_cleanup(h_); }

  std::expected<int, PostError> post(const std::string& url, const Headers& headers, const std::string& body) override {
    // The reset also clears every option, which is why all of them are set again below.
    curl_easy_reset(h_);  // keeps the connection cache
    curl_slist* list = nullptr;
    for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
    // A header with no value removes it: curl would otherwise send Expect: 100-continue with
    // larger bodies and wait for the answer.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_.count() * 1000));
    curl_easy_setopt(h_, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so body must stay alive until the perform returns.
    // The explicit size lets it contain zero bytes.
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, discard);
    CURLcode rc = curl_easy_perform(h_);
    curl_slist_free_all(list);
    // Only transport trouble ends here; a reply such as 500 is returned as a status for the caller
    // to judge.
    if (rc != CURLE_OK) return std::unexpected(PostError{classify(rc), curl_easy_strerror(rc)});
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
  }

 private:
  CURL* h_;
  std::chrono::seconds connect_timeout_;
};

}  // namespace

std::expected<std::unique_ptr<HttpPoster>, std::string> build_curl_poster(std::chrono::seconds connect_timeout) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (!h) return std::unexpected(std::string("could not create the HTTP client"));
  return std::make_unique<CurlPoster>(h, connect_timeout);
}

}  // namespace kv::telemetry
