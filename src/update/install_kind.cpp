/*
 * Classifies an installation by the first test that matches: the managed marker in the resource
 * folder, then an executable folder under a shared root, then the current user as the fallback.
 * The path comparison is purely textual, so symbolic links are not resolved.
 */
#include "update/install_kind.h"

#include "env/env.h"

#include "files/path_text.h"
#include "update/readiness.h"

namespace kv::update {

namespace fs = std::filesystem;

namespace {

// Folders whose programs are installed for every user of the machine.
constexpr std::string_view kAllUsersRoots[] = {"/usr", "/opt"};

bool regular_file_at(env::Env& env, const fs::path& p) {
  auto st = env.stat(p);
  return st && st->regular;
}

}  // namespace

std::string normalize_path_for_compare(const fs::path& p) {
  // Normalising can leave a trailing slash, which is stripped so that "/opt/" equals "/opt"; a
  // lone "/" is kept.
  std::string s = files::path_text(p.lexically_normal());
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

records::InstallKind install_kind_of(env::Env& env, const std::expected<fs::path, std::string>& exe_dir,
                                     const fs::path& resources) {
  records::InstallKind k;
  k.install_dir = exe_dir ? files::path_text(*exe_dir) : "unknown (" + exe_dir.error() + ")";
  if (!resources.empty() && regular_file_at(env, resources / kManagedMarkerName)) {
    k.managed = true;
    k.reason = "packaged for IT-managed deployment (MSI)";
    return k;
  }
  // With an unknown folder the roots cannot be tested, and the result falls through to the current
  // user.
  if (exe_dir) {
    const std::string a = normalize_path_for_compare(*exe_dir);
    for (std::string_view root : kAllUsersRoots) {
      const std::string b = normalize_path_for_compare(root);
      // The slash test keeps "/usrlocal" from matching "/usr". Equality is tested first, so `a` is
      // longer than `b` when indexed.
      if (a == b || (a.starts_with(b) && a[b.size()] == '/')) {
        k.reason = "installed for all users under Program Files";
        return k;
      }
    }
  }
  k.reason = "installed for the current user";
  return k;
}

records::InstallKind detect_install_kind(env::Env& env, const fs::path& resources) {
  return install_kind_of(env, running_executable_dir(), resources);
}

}  // namespace kv::update
