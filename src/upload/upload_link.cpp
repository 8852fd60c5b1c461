/*
 * Builds a link with real sleeping and the steady clock around the caller's client factory, and
 * checks an address before an upload uses it. The check asks the link for the configured address,
 * compares the two, and only then judges the address's form. A default link reports that no
 * configuration was loaded, so it refuses every address until `configured_endpoint` is replaced.
 */
#include "upload/upload_link.h"

#include "core/service_address.h"

#include <thread>

namespace kv::upload {
namespace {

std::string_view without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

}  // namespace

UploadLink default_upload_link(net::HttpClientFactory http) {
  UploadLink link;
  link.build_client = std::move(http);
  link.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  link.now = [] { return Clock::now(); };
  link.configured_endpoint = [] {
    return std::expected<std::string, std::string>(std::unexpected(std::string("no configuration was loaded")));
  };
  return link;
}

std::expected<void, std::string> check_upload_endpoint(std::string_view api_url, const UploadLink& link) {
  auto configured = link.configured_endpoint ? link.configured_endpoint()
                                             : std::expected<std::string, std::string>(std::unexpected(std::string()));
  if (!configured || configured->empty())
    return std::unexpected(
        std::string("The upload service address is not configured (api.uploadEndpoint in config.json)"));
  if (without_trailing_slashes(api_url) != without_trailing_slashes(*configured))
    return std::unexpected(
        std::string("The upload address is not the configured upload service; the sign-in token is only sent there"));
  // Only the error is used here; the parsed address is dropped.
  if (auto address = parse_service_address(api_url, "The upload service address"); !address)
    return std::unexpected(std::move(address.error()));
  return {};
}

}  // namespace kv::upload
