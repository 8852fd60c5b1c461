/*
 * Turns a web configuration for automation into page settings. The text is kept as given, and a
 * user-pool endpoint named in it is reduced to a loopback origin, which becomes both a connect
 * source and the pool's origin. Loading from a file only adds the read before the same parsing.
 */
#include "context/test_page_setup.h"

#include <regex>

#include "core/json.h"
#include "env/env.h"

namespace kv::context {

namespace {

// Stops at the first missing key, so null means that some level of the path is absent.
const json::Value* path_of(const json::Value& root, std::initializer_list<std::string_view> keys) {
  const json::Value* v = &root;
  for (auto k : keys) {
    v = v->find(k);
    if (!v) return nullptr;
  }
  return v;
}

// "http://127.0.0.1:PORT" (or localhost, [::1]), an optional "/" after it; the origin or nothing.
std::optional<std::string> loopback_origin(const std::string& address) {
  static const std::regex re(R"(^(http://(?:127\.0\.0\.1|localhost|\[::1\]):([0-9]{1,5}))/?$)");
  std::smatch m;
  if (!std::regex_match(address, m, re)) return std::nullopt;
  // The pattern allows at most five digits, so the conversion cannot overflow; 70000 still gets
  // this far and is refused by the range test.
  int port = std::stoi(m[2].str());
  if (port < 1 || port > 65535) return std::nullopt;
  return m[1].str();
}

}  // namespace

std::expected<TestPageSetup, std::string> parse_test_page_setup(std::string_view config_text) {
  auto root = json::parse(config_text);
  if (!root) return std::unexpected("the test web configuration is not JSON: " + root.error());
  if (!root->is_object()) return std::unexpected("the test web configuration is not a JSON object");
  TestPageSetup setup{std::string(config_text), {}};
  // A missing or null endpoint is accepted and adds no source, while a value that is not a string
  // is refused like a foreign address.
  if (const auto* endpoint = path_of(*root, {"aws", "cognito", "userPoolEndpoint"}); endpoint && !endpoint->is_null()) {
    auto origin = endpoint->is_string() ? loopback_origin(endpoint->as_string()) : std::nullopt;
    if (!origin)
      return std::unexpected("the test user-pool endpoint must be a plain-HTTP loopback address with a port");
    setup.connect_sources.push_back(*origin);
    setup.user_pool_origin = *origin;
  }
  return setup;
}

std::expected<TestPageSetup, std::string> load_test_page_setup(const std::filesystem::path& file, env::Env& env) {
  auto text = env.read_file(file);
  if (!text) return std::unexpected("cannot read the test web configuration " + file.string());
  return parse_test_page_setup(*text);
}

// Works on its own copy of the policy. Without a connect-src directive the policy comes back
// unchanged, as none is created.
std::vector<CspDirective> with_connect_sources(std::vector<CspDirective> policy,
                                               const std::vector<std::string>& sources) {
  for (auto& d : policy)
    if (d.name == "connect-src")
      for (const auto& s : sources) d.sources += (d.sources.empty() ? "" : " ") + s;
  return policy;
}

}  // namespace kv::context
