// How the connection test's probe on this machine (`make_system_probe` in connection_test.h) reads
// the system resolver's answer. Pure; any thread.
#pragma once

#include <vector>

#include "net/connection_test.h"

struct addrinfo;

namespace kv::net {

// The IPv4 and IPv6 entries of a resolver answer, in its order (duplicates kept, other families
// left out): the address text, "ip:port" ("[ip]:port" for IPv6) and the socket address bytes.
std::vector<NetProbe::Address> resolved_addresses(const addrinfo* list);

}  // namespace kv::net
