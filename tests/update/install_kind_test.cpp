// Installation kinds: a "managed-deployment.json" file beside the program marks an IT-managed
// installation; programs under /usr or /opt are installed for all users; anything else is a
// per-user installation.
#include <gtest/gtest.h>

#include "update/install_kind.h"
#include "update_fixture.h"

using namespace kv;
namespace fs = std::filesystem;

// The table pins where the rule's edges lie. A prefix counts only when it ends at a whole path
// component, so /opt and /opt/tabulo match while /optional/tabulo and /usrx/tabulo do not, and
// letter case matters, so /Opt/tabulo is a per-user folder.
TEST(UpdateInstallKind, FolderRules) {
  const struct {
    const char* dir;
    const char* reason;
  } cases[] = {
      {"/opt/tabulo", "installed for all users under Program Files"},
      {"/opt", "installed for all users under Program Files"},
      {"/usr/lib/tabulo/", "installed for all users under Program Files"},
      {"/usr/local/lib/tabulo", "installed for all users under Program Files"},
      {"/optional/tabulo", "installed for the current user"},
      {"/usrx/tabulo", "installed for the current user"},
      {"/home/ann/.local/share/tabulo", "installed for the current user"},
      {"/Opt/tabulo", "installed for the current user"},
  };
  for (const auto& c : cases) {
    auto k = update::install_kind_of(env::Env::posix(), fs::path(c.dir), {});
    EXPECT_FALSE(k.managed);
    EXPECT_EQ(k.reason, c.reason) << c.dir;
    // The folder comes back as it was given: /usr/lib/tabulo/ keeps its closing slash.
    EXPECT_EQ(k.install_dir, c.dir);
  }
  // Without a known folder the error text moves into install_dir as "unknown (...)", and the
  // reason falls back to the per-user one.
  auto unknown = update::install_kind_of(
      env::Env::posix(), std::unexpected(std::string("cannot locate the running executable: gone")), {});
  EXPECT_EQ(
      rec::to_json(unknown),
      R"j({"managed":false,"install_dir":"unknown (cannot locate the running executable: gone)","reason":"installed for the current user"})j");
}

TEST(UpdateInstallKind, ManagedMarkerBesideTheProgram) {
  test::TempDir t;
  const fs::path res = t.path();
  fs::create_directory(res / "managed-deployment.json");  // a folder of that name does not count
  EXPECT_FALSE(update::install_kind_of(env::Env::posix(), fs::path("/opt/tabulo"), res).managed);
  fs::remove(res / "managed-deployment.json");
  test::write_file(res / "managed-deployment.json", "");  // any contents, even none
  // The marker is looked for in `res`, so neither of these folders has to exist. It outranks the
  // folder rule: both paths get the same reason.
  for (const char* dir : {"/opt/tabulo", "/home/ann/tabulo"}) {
    auto k = update::install_kind_of(env::Env::posix(), fs::path(dir), res);
    EXPECT_TRUE(k.managed);
    EXPECT_EQ(k.reason, "packaged for IT-managed deployment (MSI)");
  }
  // The marker decides even when the program's own folder is unknown.
  EXPECT_TRUE(update::install_kind_of(env::Env::posix(), std::unexpected(std::string("x")), res).managed);
}
