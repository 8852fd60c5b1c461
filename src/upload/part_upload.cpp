/*
 * Uploads one part. Each attempt asks the backend for a new presigned address, checks it, sends
 * the bytes there with a PUT and, on success, returns the ETag from the reply. A failure worth
 * repeating leaves its text in `last_error` and goes round the loop; a final refusal or an address
 * the rule rejects ends the part through `refused_part`; a failed read of the part's bytes ends it
 * at once. When the attempts run out, the last error is logged and returned.
 */
#include "upload/part_upload.h"

#include "core/service_address.h"
#include "telemetry/log.h"
#include "upload/failure_report.h"
#include "upload/upload_id.h"

namespace kv::upload {
namespace {

// A refusal that another attempt cannot change: a 4xx reply other than 408 (the request took too
// long) and 429 (too many requests), which are worth another try like a 5xx.
bool final_refusal(long status) { return status >= 400 && status <= 499 && status != 408 && status != 429; }

// Ends the part without another attempt, recorded as `upload_part_failed`.
std::unexpected<PartError> refused_part(const std::string& upload_id, const std::string& part, std::string_view stage,
                                        long status, const std::string& error) {
  telemetry::log_event(telemetry::Level::Error, "upload_part_failed",
                       {{"upload_id", upload_id},
                        {"part", part},
                        {"stage", std::string(stage)},
                        {"status", std::to_string(status)},
                        {"retryable", "false"},
                        {"reason", std::string(classify_upload_error(error))},
                        {"detail", redact_upload_error(error)}});
  return std::unexpected(PartError{error});
}

}  // namespace

// Strips one pair of surrounding quotes, then accepts only visible ASCII without quotes: `"abc"`
// gives `abc`, while `""`, a lone quote and a weak tag such as `W/"abc"` give none.
std::optional<std::string> usable_etag(const net::HttpResponse& r) {
  auto v = r.header("etag");
  if (!v) return std::nullopt;
  std::string_view s = *v;
  // A lone quote is both front and back; without the size test, `s.size() - 2` would wrap around.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  if (s.empty()) return std::nullopt;
  for (unsigned char c : s)
    if (c < 0x21 || c > 0x7e || c == '"') return std::nullopt;
  return std::string(s);
}

std::expected<std::string, PartError> upload_part_with_retry(const Backend& backend, const UploadLink& link,
                                                             const std::string& upload_id, std::uint32_t part_number,
                                                             PartBytes& bytes) {
  const std::string part = std::to_string(part_number);
  std::string last_error;
  for (std::uint32_t attempt = 1; attempt <= kPartAttempts; ++attempt) {
    if (attempt > 1) {
      // Attempt 2 waits 2 s (1000 ms << 1), attempt 3 waits 4 s, doubling each time; the first
      // attempt does not wait.
      const std::chrono::milliseconds wait(1000LL << (attempt - 1));
      telemetry::debug_log([&] {
        return "   Retry " + std::to_string(attempt) + "/" + std::to_string(kPartAttempts) + " for part " + part +
               " after " + one_decimal(static_cast<double>(wait.count()) / 1000.0) + "s (last error: " + last_error +
               ")";
      });
      telemetry::log_event(telemetry::Level::Warn, "upload_part_retry",
                           {{"upload_id", upload_id},
                            {"part", part},
                            {"attempt", std::to_string(attempt)},
                            {"max_attempts", std::to_string(kPartAttempts)},
                            {"reason", std::string(classify_upload_error(last_error))},
                            {"detail", redact_upload_error(last_error)}});
      link.sleep(wait);
    }

    auto presign = backend.post(upload_request_path(upload_id, "part"),
                                rec::to_json(records::PartUrlRequest{part_number, bytes.size()}));
    if (!presign) {
      last_error = "presigned URL request error: " + presign.error();
      continue;
    }
    std::string text = body_text(*presign);
    if (!is_success(presign->status)) {
      last_error = "presigned URL failed (" + status_text(presign->status) + "): " + redact_upload_error(text);
      // A 403 or 404 ends the part here; 408, 429 and the 5xx statuses go on to the next attempt.
      if (final_refusal(presign->status)) return refused_part(upload_id, part, "presign", presign->status, last_error);
      continue;
    }
    auto address = records::read_presigned_url_response(text);
    if (!address) {
      last_error = "Failed to parse presigned URL response: " + address.error() +
                   " | Response was: " + redact_upload_error(text);
      continue;
    }

    // The archive goes only where the address rule allows, whatever the backend answered: another
    // attempt would be given the same kind of address, so the part ends here.
    if (auto target = parse_service_address(address->presigned_url, "The presigned part address"); !target)
      return refused_part(upload_id, part, "presigned_address", presign->status, target.error());

    net::HttpRequest put("PUT", address->presigned_url, net::kJsonReplyLimit);
    put.low_speed = link.put_low_speed;
    // Set by the body source below; it tells a failed read of the part's bytes from a failed
    // transfer once `send` returns.
    std::optional<std::string> read_error;
    put.body_source = net::HttpRequest::BodySource{
        bytes.size(), [&](std::uint64_t offset, char* out, std::size_t max) -> std::optional<std::size_t> {
          auto n = bytes.read_at(offset, out, max);
          // A read of zero bytes counts as a failure, just like a read error, and is not passed on
          // as a count of 0.
          if (n && *n > 0) return *n;
          read_error = n ? std::string("nothing to read") : n.error();
          return std::nullopt;
        }};
    auto stored = backend.client.send(put);
    // Tested before `stored`, since a read that broke off the body could otherwise pass for a PUT
    // error and be tried again. The `true` marks this case: the other errors returned here leave
    // that member at its default. No event is logged on this path.
    if (read_error) return std::unexpected(PartError{*read_error, true});
    if (!stored) {
      last_error = "PUT error: " + redact_upload_error(stored.error().message);
      continue;
    }
    // Unlike in the presign request, no status is final here, not even a 403: the next attempt
    // asks for a new address.
    if (!is_success(stored->status)) {
      last_error = "PUT failed with status " + status_text(stored->status);
      continue;
    }
    // Without the part's ETag the upload could never be completed: try the part again.
    auto etag = usable_etag(*stored);
    if (!etag) {
      last_error = "PUT succeeded but the reply carried no usable ETag (status " + status_text(stored->status) + ")";
      continue;
    }
    return *etag;
  }
  // Reached only when every attempt ended in `continue`, each of which set `last_error` first, so
  // this reports the failure of the last attempt.
  telemetry::log_event(telemetry::Level::Error, "upload_part_exhausted",
                       {{"upload_id", upload_id},
                        {"part", part},
                        {"attempts", std::to_string(kPartAttempts)},
                        {"reason", std::string(classify_upload_error(last_error))},
                        {"detail", redact_upload_error(last_error)}});
  return std::unexpected(PartError{"Failed to upload part " + part + " after " + std::to_string(kPartAttempts) +
                                   " attempts: " + last_error});
}

}  // namespace kv::upload
