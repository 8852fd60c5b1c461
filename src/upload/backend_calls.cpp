/*
 * Sends the upload's JSON requests to the backend and does the arithmetic behind its progress
 * reports. `post` and `get` build a request that holds only a path; `send` puts the base address
 * in front, adds the token and turns a transport failure into redacted text. An HTTP error status
 * still counts as a reply here, so the caller has to test it with `is_success` before parsing, as
 * `complete_upload` does. Nothing is kept between calls.
 */
#include "upload/backend_calls.h"

#include <algorithm>
#include <cstdio>

#include "core/utf8.h"
#include "files/path_text.h"
#include "net/kms_client.h"
#include "upload/failure_report.h"
#include "upload/upload_id.h"

namespace kv::upload {
namespace {

// The length 3 is spelled out because a view made from the bare literal would end before its NUL,
// which would then not be looked for.
bool unsafe_header_value(std::string_view v) {
  return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::expected<net::HttpResponse, std::string> send(const Backend& b, net::HttpRequest req) {
  // Tested before the token is joined into a header, where a line break would end the header line
  // early.
  if (unsafe_header_value(b.token))
    return std::unexpected(std::string("invalid header value: the authorization token holds a line break or NUL"));
  req.url = b.api_url + req.url;
  req.timeout = b.timeout;
  req.headers.push_back({"Authorization", "Bearer " + b.token});
  auto r = b.client.send(req);
  // A reply whose head arrived but whose body is longer than a service reply can be goes on
  // with its status and, for a body, the reason it could not be read.
  if (!r && r.error().kind == net::HttpError::Kind::TooLarge && r.error().status != 0)
    return net::HttpResponse{r.error().status, {}, "Failed to read response body: " + r.error().message};
  // A reply that was too large but came without a status also ends here, as there is no status to
  // go on with.
  if (!r) return std::unexpected(redact_upload_error(r.error().message));
  return std::move(*r);
}

}  // namespace

std::expected<net::HttpResponse, std::string> Backend::post(const std::string& path, std::string body) const {
  net::HttpRequest req("POST", path, net::kJsonReplyLimit);
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = std::move(body);
  return send(*this, std::move(req));
}

std::expected<net::HttpResponse, std::string> Backend::get(const std::string& path) const {
  net::HttpRequest req("GET", path, net::kJsonReplyLimit);
  return send(*this, std::move(req));
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string status_text(long status) { return net::http_status_text(status); }

std::string body_text(const net::HttpResponse& r) { return utf8::lossy(r.body); }

std::expected<records::CompleteUploadResponse, std::string> complete_upload(const Backend& backend,
                                                                            const std::string& upload_id,
                                                                            const std::string& object_key,
                                                                            std::vector<records::CompletedPart> parts) {
  // The storage service completes only lists in ascending part order (a resumed upload collects
  // the parts it found first and the ones it sent after them).
  std::ranges::stable_sort(parts, {}, &records::CompletedPart::part_number);
  // `unique` drops only neighbours, so it relies on the sort above. The sort being stable, the
  // entry that stood first in the list wins: parts 2a, 1, 2b sort to 1, 2a, 2b and leave 1, 2a.
  auto dup = std::ranges::unique(parts, {}, &records::CompletedPart::part_number);
  parts.erase(dup.begin(), dup.end());
  records::CompleteUploadRequest body{upload_id, object_key, std::move(parts)};
  auto r = backend.post(upload_request_path(upload_id, "complete"), rec::to_json(body));
  if (!r) return std::unexpected("Failed to complete upload: " + r.error());
  std::string text = body_text(*r);
  // The status is judged before parsing, since the body of an error reply need not be the expected
  // JSON.
  if (!is_success(r->status))
    return std::unexpected("Failed to complete upload (" + status_text(r->status) + "): " + redact_upload_error(text));
  auto parsed = records::read_complete_upload_response(text);
  if (!parsed) return std::unexpected("Failed to parse complete response: " + redact_upload_error(parsed.error()));
  return parsed;
}

// Whole-number arithmetic that rounds down: 50,000,000 of 200,000,000 bytes after 10.9 s count as
// 10 s, so 5,000,000 bytes per second and 30 s left. A speed that rounds to 0 gives 0 s left
// instead of a division by zero, and so does `sent` at or past `total`, where the unsigned
// subtraction would wrap.
Pace pace(std::uint64_t sent, std::uint64_t total, std::chrono::steady_clock::duration since_start) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_start).count();
  std::uint64_t s = secs < 1 ? 1 : static_cast<std::uint64_t>(secs);
  Pace p;
  p.speed_bytes_per_sec = sent / s;
  p.eta_seconds = p.speed_bytes_per_sec ? (total > sent ? total - sent : 0) / p.speed_bytes_per_sec : 0;
  return p;
}

// A total of 0 answers 0.0, as 0 / 0 would be NaN.
double percentage(std::uint64_t sent, std::uint64_t total) {
  return total ? static_cast<double>(sent) / static_cast<double>(total) * 100.0 : 0.0;
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

void emit_progress(const UploadLink& link, std::string upload_id, std::uint64_t total, std::uint64_t sent,
                   std::uint32_t part, std::uint32_t parts, std::string status, Pace p) {
  if (!link.progress) return;
  records::UploadProgress e;
  e.upload_id = std::move(upload_id);
  e.total_bytes = total;
  e.uploaded_bytes = sent;
  e.current_part = part;
  e.total_parts = parts;
  e.status = std::move(status);
  // The status decides here, so that a completed upload of 0 bytes shows 100 although `percentage`
  // answers 0 for it.
  e.percentage = e.status == "completed" ? 100.0 : percentage(sent, total);
  e.speed_bytes_per_sec = p.speed_bytes_per_sec;
  e.eta_seconds = p.eta_seconds;
  link.progress(e);
}

std::chrono::milliseconds elapsed_ms(const UploadLink& link, Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(link.now() - since);
}

}  // namespace kv::upload
