// Page settings that only a program started for automation (the end-to-end tests) takes: a web
// configuration that replaces the embedded "/config.json", and the loopback user-pool address it
// names added to the page policy's connect-src. A normal start never reads them, so a shipped
// program's pages reach no loopback address. Pure functions; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_server.h"
#include "env/env.h"

namespace kv::context {

struct TestPageSetup {
  std::string web_config;                    // the text served as "/config.json"
  std::vector<std::string> connect_sources;  // e.g. "http://127.0.0.1:41234"
  std::string user_pool_origin;              // the loopback user pool's origin, empty when none is named
};

// Reads a web configuration for a test run. Its `aws.cognito.userPoolEndpoint`, when given, must
// be a plain-HTTP loopback address (127.0.0.1, localhost or [::1] with a port); anything else is
// refused.
std::expected<TestPageSetup, std::string> parse_test_page_setup(std::string_view config_text);
std::expected<TestPageSetup, std::string> load_test_page_setup(const std::filesystem::path& file, env::Env& env);

// `policy` with `sources` appended to its connect-src directive.
std::vector<CspDirective> with_connect_sources(std::vector<CspDirective> policy,
                                               const std::vector<std::string>& sources);

}  // namespace kv::context
