// Answers the window's requests to the program's own origin from the embedded asset set: path
// resolution, decompression, content type and the per-page content security policy with fresh
// nonces. Stateless apart from the nonce source; any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.h"

namespace kv::context {

// The placeholder that build-time pages carry in a nonce attribute; each response replaces it.
inline constexpr std::string_view kNoncePlaceholder = "__TABULO_CSP_NONCE__";

struct CspDirective {
  std::string name;
  std::string sources;  // as configured, blank-separated
};

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string csp;  // empty: no policy header (only HTML pages carry one)
};

using NonceSource = std::function<std::string()>;

// 16 random bytes from the kernel, Base64.
std::string random_nonce();

// The path that a request path resolves to, or empty when it has none (a missing file).
std::string resolve_asset_path(const AssetSet& set, std::string_view request_path);

// Content type by the path's extension.
std::string_view content_type_for(std::string_view path);

class AssetServer {
 public:
  AssetServer(const AssetSet& set, std::vector<CspDirective> policy, NonceSource nonce = random_nonce)
      : set_(set), policy_(std::move(policy)), nonce_(std::move(nonce)) {}

  // `request_path` is the path of the request URI, possibly with a query, still percent-encoded.
  AssetResponse serve(std::string_view request_path) const;

  // Serves `body` for `path` instead of the embedded file (test runs only: see test_page_setup.h).
  void replace_asset(std::string path, std::string body) { replaced_[std::move(path)] = std::move(body); }

 private:
  const AssetSet& set_;
  std::map<std::string, std::string, std::less<>> replaced_;
  std::vector<CspDirective> policy_;
  NonceSource nonce_;
};

}  // namespace kv::context
