// Small list derivations of the connection test: the failed endpoint checks, the addresses of a
// name resolution, and text as UTF-16 units. Keep the input's order, keep no state and never fail;
// any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/network_views.h"

struct addrinfo;

namespace kv::net {

std::vector<const records::EndpointCheck*> failed_endpoint_results(std::span<const records::EndpointCheck> checks);
std::vector<std::string> collect_resolved_addresses(const addrinfo* list);  // ports dropped, duplicates kept
std::vector<std::uint16_t> encode_utf16(std::string_view text);            // followed by one unit 0

}  // namespace kv::net
