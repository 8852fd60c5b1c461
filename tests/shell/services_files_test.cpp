// The commands reach files through the services' file system, whatever the disk holds: the
// self-update's installation kind looks for its marker through it, through the real dispatcher.
#include <gtest/gtest.h>

#include <future>

#include "shell/command.h"
#include "shell/dispatcher.h"
#include "shell/services.h"
#include "support/forwarding_env.h"
#include "support/temp_dir.h"

using namespace kv;
using namespace kv::shell;

namespace {

// The real file system, with a regular file at `shown` that the disk does not hold.
class ShownFile final : public test::ForwardingEnv {
 public:
  explicit ShownFile(std::filesystem::path shown) : shown_(std::move(shown)) {}
  env::IoResult<env::FileInfo> stat(const std::filesystem::path& p) override {
    if (p != shown_) return inner_.stat(p);
    return env::FileInfo{.mode = 0600, .regular = true};
  }

 private:
  std::filesystem::path shown_;
};

std::string call(Services& services, App& app, const std::string& name) {
  Dispatcher d(app, services.tasks);
  std::promise<Reply> p;
  auto f = p.get_future();
  d.dispatch(name, json::Value(json::Object{}), [&](Reply r) { p.set_value(std::move(r)); });
  auto r = f.get();
  services.tasks.wait_idle();
  return r ? "ok:" + *r : r.error();
}

}  // namespace

TEST(ServicesFiles, TheInstallationKindLooksForItsMarkerThroughThem) {
  test::TempDir resources;
  ShownFile files(resources / "managed-deployment.json");
  Services services(files, {});
  App app(services);
  app.paths.resources = resources.path();
  const std::string answer = call(services, app, "get_install_kind");
  EXPECT_NE(answer.find(R"("managed":true)"), std::string::npos) << answer;
  EXPECT_NE(answer.find("packaged for IT-managed deployment (MSI)"), std::string::npos) << answer;
}
