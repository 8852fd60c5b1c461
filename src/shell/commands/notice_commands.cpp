// The notices waiting for the page (shell/notices.h), the page's holds on the long work of a road
// (shell/running_work.h), and its answer to the window's question before it closes.
#include "shell/command.h"
#include "shell/notices.h"
#include "shell/running_work.h"
#include "shell/services.h"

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
struct CloseAnswerArgs {
  std::uint64_t number = 0;
  bool close = false;
  static constexpr auto fields =
      std::make_tuple(arg("number", &CloseAnswerArgs::number), arg("close", &CloseAnswerArgs::close));
};

}  // namespace

void add_notice_commands(std::vector<Command>& t) {
  t.push_back(typed("take_pending_notices", Kind::Sync, [](const NoArgs&, App& app) -> Answer<std::vector<Notice>> {
    return app.services.notices.take();
  }));
  // The page holds the work of a road from its first file to its last step, so that closing the
  // window between two of its commands still asks, and says what it stops and what it keeps.
  t.push_back(typed("hold_running_work", Kind::Sync, [](const HoldArgs& a, App& app) -> Answer<Null> {
    if (auto refused = app.services.running_work.hold(a.hold)) return std::unexpected(std::move(*refused));
    return Null{};
  }));
  t.push_back(typed("release_running_work", Kind::Sync, [](const ReleaseArgs& a, App& app) -> Answer<Null> {
    app.services.running_work.release(a.work_id);
    return Null{};
  }));
  // The page's dialog answers the question the window asked before closing or restarting.
  t.push_back(typed("answer_close_question", Kind::Sync, [](const CloseAnswerArgs& a, App& app) -> Answer<Null> {
    if (!app.answer_close_question) return std::unexpected(std::string("No program window is open to answer"));
    if (!app.answer_close_question(a.number, a.close))
      return std::unexpected("Question " + std::to_string(a.number) + " is not being asked");
    return Null{};
  }));
}

}  // namespace kv::shell
