// Answers the window's requests to the program's own origin from the embedded asset set: path
// resolution, decompression, content type, the per-page content security policy with fresh
// nonces, and the system's locale for dates. Stateless apart from the nonce source; any thread.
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

// The placeholder where build-time pages learn the system's locale for writing dates; each
// response replaces it with the language tag of the process's time locale.
inline constexpr std::string_view kLocalePlaceholder = "__TABULO_LOCALE__";

// The language tag ("en-GB", "de") of a time locale as the environment names it: LC_ALL, else
// LC_TIME, else LANG (null or empty counts as unset), its codeset and modifier dropped. The C and
// POSIX locales, and anything that is not a language with an optional territory, give "en-GB".
std::string locale_tag(const char* lc_all, const char* lc_time, const char* lang);
// The same for this process's environment.
std::string process_locale_tag();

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
  AssetServer(const AssetSet& set, std::vector<CspDirective> policy, NonceSource nonce = random_nonce,
              std::string locale = process_locale_tag())
      : set_(set), policy_(std::move(policy)), nonce_(std::move(nonce)), locale_(std::move(locale)) {}

  // `request_path` is the path of the request URI, possibly with a query, still percent-encoded.
  AssetResponse serve(std::string_view request_path) const;

  // Serves `body` for `path` instead of the embedded file (test runs only: see test_page_setup.h).
  void replace_asset(std::string path, std::string body) { replaced_[std::move(path)] = std::move(body); }

 private:
  const AssetSet& set_;
  std::map<std::string, std::string, std::less<>> replaced_;
  std::vector<CspDirective> policy_;
  NonceSource nonce_;
  std::string locale_;
};

}  // namespace kv::context
