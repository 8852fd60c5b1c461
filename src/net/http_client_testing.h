// Seams for tests of HTTP clients: stand in another file for the system trust store, so a test can
// show that the extra CA bundle adds to the store instead of replacing it. Any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace kv::net {

// Clients built afterwards load the system trust anchors from `file` (none puts the system's back).
void set_system_trust_store_file(std::optional<std::filesystem::path> file);

}  // namespace kv::net
