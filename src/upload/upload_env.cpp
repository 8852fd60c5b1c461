/*
 * Fills an upload's environment with real parts and decides whether an address may be uploaded to.
 * The check stops at the first rule that fails: an address must be configured, the given one must
 * equal it, and it must be https or plain http to loopback. Its answer is the reason for refusing,
 * or nothing when the address is accepted. The default environment has no configured address, so
 * every address is refused until the caller sets `configured_endpoint`.
 */
#include "upload/upload_env.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace kv::upload {
namespace {

std::string_view without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // `std::tolower` is undefined for negative values, hence the unsigned parameter.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// "http://127.0.0.1:8080/x", "http://localhost", "http://[::1]:1/": the loopback forms.
bool is_loopback_http(std::string_view url) {
  std::string u = lower(url);
  if (!u.starts_with("http://")) return false;
  std::string_view authority = std::string_view(u).substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  // A bracketed host has colons of its own, so it is cut after "]": "[::1]:1" gives "[::1]".
  // Without a "]", `npos + 1` wraps to 0 and the empty host matches nothing.
  std::string_view host = authority.starts_with('[') ? authority.substr(0, authority.find(']') + 1)
                                                     : authority.substr(0, authority.find(':'));
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

UploadEnv default_upload_env() {
  UploadEnv env;
  env.build_client = [] { return net::build_http_client(net::kServiceConnectTimeout); };
  env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  env.now = [] { return Clock::now(); };
  env.configured_endpoint = [] {
    return std::expected<std::string, std::string>(std::unexpected(std::string("no configuration was loaded")));
  };
  return env;
}

std::optional<std::string> refuse_upload_endpoint(std::string_view api_url, const UploadEnv& env) {
  // Calling an empty `std::function` throws, so an unset member is turned into an error and
  // refused below like a missing address.
  auto configured = env.configured_endpoint ? env.configured_endpoint()
                                            : std::expected<std::string, std::string>(std::unexpected(std::string()));
  if (!configured || configured->empty())
    return "The upload service address is not configured (api.uploadEndpoint in config.json)";
  if (without_trailing_slashes(api_url) != without_trailing_slashes(*configured))
    return std::string("The upload address is not the configured upload service; the sign-in token is only sent there");
  if (!lower(api_url).starts_with("https://") && !is_loopback_http(api_url))
    return std::string("The upload service address must start with https://");
  return std::nullopt;
}

}  // namespace kv::upload
