// The notices waiting for the page (shell/notices.h), and the page's holds on the long work of a
// road (shell/running_work.h).
#include "shell/command.h"
#include "shell/notices.h"
#include "shell/running_work.h"

namespace kv::shell {

namespace {

struct HoldArgs {
  WorkHold hold;
  static constexpr auto fields = std::make_tuple(arg("hold", &HoldArgs::hold));
};
struct ReleaseArgs {
  std::string work_id;
  static constexpr auto fields = std::make_tuple(arg("workId", &ReleaseArgs::work_id));
};

}  // namespace

void add_notice_commands(std::vector<Command>& t) {
  t.push_back(typed("take_pending_notices", Kind::Sync,
                    [](const NoArgs&, App&) -> Answer<std::vector<Notice>> { return Notices::shared().take(); }));
  // The page holds the work of a road from its first file to its last step, so that closing the
  // window between two of its commands still asks, and says what it stops and what it keeps.
  t.push_back(typed("hold_running_work", Kind::Sync, [](const HoldArgs& a, App&) -> Answer<Null> {
    if (auto refused = RunningWork::shared().hold(a.hold)) return std::unexpected(std::move(*refused));
    return Null{};
  }));
  t.push_back(typed("release_running_work", Kind::Sync, [](const ReleaseArgs& a, App&) -> Answer<Null> {
    RunningWork::shared().release(a.work_id);
    return Null{};
  }));
}

}  // namespace kv::shell
