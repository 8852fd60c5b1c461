// Fakes of the dialog service and the process spawner: they record what the program asked for
// and answer as the test says. Test threads only (the dialog fake may answer from any thread).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog_service.h"
#include "platform/process_spawner.h"

namespace kv::test {

class FakeDialogs : public platform::DialogService {
 public:
  enum class Answer { Path, Cancel, Drop, Refuse };
  Answer answer = Answer::Path;
  std::string path = "/home/ann/data.csv";

  struct Shown {
    platform::DialogKind kind;
    platform::DialogRequest request;
  };
  std::vector<Shown> shown;

  std::expected<void, std::string> show(platform::DialogKind kind, platform::DialogRequest request,
                                        platform::DialogDone done) override {
    if (answer == Answer::Refuse) return std::unexpected(std::string("no program window is open to show the dialog"));
    shown.push_back({kind, request});
    // Answer from another thread, as the main thread would.
    std::thread([a = answer, p = path, done = std::move(done)]() mutable {
      if (a == Answer::Path)
        done(p);
      else if (a == Answer::Cancel)
        done(std::nullopt);
      // Drop: the callback goes away unanswered.
    }).join();
    return {};
  }
};

class FakeSpawner : public platform::ProcessSpawner {
 public:
  std::vector<std::vector<std::string>> started;
  std::optional<std::string> fail;
  std::expected<void, std::string> spawn(const std::vector<std::string>& argv) override {
    if (fail) return std::unexpected(*fail);
    started.push_back(argv);
    return {};
  }
};

}  // namespace kv::test
