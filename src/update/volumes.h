// The mounted file systems of this machine and the free space of the one that holds a folder,
// for the disk-space readiness check. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "env/env.h"

namespace kv::update {

struct Volume {
  std::string mount_point;
  std::uint64_t free_bytes = 0;  // available to unprivileged users
};

// Mount points in the order the kernel lists them ("/proc/self/mountinfo", read through `env`);
// empty when unreadable.
std::vector<std::string> mount_points(env::Env& env);

// The mount point that holds `folder`: among those that are a whole-component prefix of it, the
// longest one; of equally long ones, the one listed last (the mount on top).
std::optional<std::string> holding_mount_point(const std::vector<std::string>& mount_points,
                                               const std::filesystem::path& folder);

// The volume holding `folder` with its free bytes; none when no mount point matches or the
// system does not answer for it. The mount table is read through `env`.
std::optional<Volume> volume_of(env::Env& env, const std::filesystem::path& folder);

}  // namespace kv::update
