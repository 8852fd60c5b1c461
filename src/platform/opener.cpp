#include "platform/opener.h"

namespace kv::platform {

std::vector<std::string> open_argv(const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(target, ec);
  if (ec) abs = target;
  // Raw bytes: a file name that is not UTF-8 must still reach the opener unchanged.
  return {"xdg-open", abs.lexically_normal().native()};
}

std::expected<void, std::string> open_with_default_program(ProcessSpawner& spawner,
                                                           const std::filesystem::path& target) {
  return spawner.spawn(open_argv(target));
}

}  // namespace kv::platform
