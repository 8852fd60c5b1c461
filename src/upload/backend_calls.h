// The requests an upload makes to the backend upload service (bearer token, JSON bodies, 30 s
// per request) and the pieces the new and the resumed upload share: the complete request, the
// progress arithmetic and the status texts. Used on the upload's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "records/progress_events.h"
#include "records/upload_records.h"
#include "upload/upload_link.h"

namespace kv::upload {

inline constexpr std::uint64_t kPartBytes = 10'485'760;
inline constexpr std::uint32_t kMaxParts = 10'000;
struct Backend {
  net::HttpClient& client;
  std::string api_url;  // requests go to api_url + "/api/uploads/..."
  std::string token;
  std::chrono::milliseconds timeout{30'000};

  // The reply, or the transport failure's text already redacted.
  std::expected<net::HttpResponse, std::string> post(const std::string& path, std::string body) const;
  std::expected<net::HttpResponse, std::string> get(const std::string& path) const;
};

bool is_success(long status);
// "404 Not Found"; "599 <unknown status code>".
std::string status_text(long status);
// The body as UTF-8 text (bytes that are not UTF-8 become U+FFFD).
std::string body_text(const net::HttpResponse& r);

// The complete request with the parts in ascending part order. The failure texts are
// "Failed to complete upload: {}" (transport), "Failed to complete upload ({status}): {body}" and
// "Failed to parse complete response: {}".
std::expected<records::CompleteUploadResponse, std::string> complete_upload(const Backend& backend,
                                                                            const std::string& upload_id,
                                                                            const std::string& object_key,
                                                                            std::vector<records::CompletedPart> parts);

// Throughput since the transfer began (whole seconds, at least one) and the time left at it.
struct Pace {
  std::uint64_t speed_bytes_per_sec = 0;
  std::uint64_t eta_seconds = 0;
};
Pace pace(std::uint64_t sent, std::uint64_t total, std::chrono::steady_clock::duration since_start);
double percentage(std::uint64_t sent, std::uint64_t total);
// "12.5": one decimal, as the debug messages show progress and waits.
std::string one_decimal(double v);

void emit_progress(const UploadLink& link, std::string upload_id, std::uint64_t total, std::uint64_t sent,
                   std::uint32_t part, std::uint32_t parts, std::string status, Pace p = {});

// Whole milliseconds between two marks of the link's clock.
std::chrono::milliseconds elapsed_ms(const UploadLink& link, Clock::time_point since);

}  // namespace kv::upload
