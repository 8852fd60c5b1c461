// The two proxy commands: the settings page's view of the proxy settings and saving the configured
// proxy, on the program's network. Main thread; no lock is held during file work or logging.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/network_views.h"

namespace kv::net {

class Network;

// The host whose proxy the settings page shows as detected.
inline constexpr std::string_view kProxyProbeUrl = "https://upload.kestrowvantel.com/";

records::ProxySettingsView get_proxy_settings(const Network& network);
std::expected<void, std::string> set_proxy_settings(const Network& network, std::optional<std::string> proxy_url,
                                                    std::optional<std::string> no_proxy);

}  // namespace kv::net
