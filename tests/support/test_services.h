// The services a test hands an export, a decryption, an archive, an upload or an import: a file
// system (the real one unless the test gives its own), staged outputs of their own, a connector
// that reaches servers (or the test's), the held clock and the system's thread starter. `view`
// is what the subsystem is handed. Lives as long as the test uses the view; any thread.
#pragma once

#include <memory>

#include "env/env.h"
#include "env/staged_output.h"
#include "parallel/thread_start.h"
#include "services/view.h"
#include "support/held_clock.h"
#include "support/server_connector.h"

namespace kv::test {

struct TestServices {
  explicit TestServices(env::Env& env = env::Env::posix(),
                        std::shared_ptr<database::Connector> connector = server_connector())
      : env(env), connector(std::move(connector)) {}
  explicit TestServices(std::shared_ptr<database::Connector> connector)
      : TestServices(env::Env::posix(), std::move(connector)) {}
  TestServices(const TestServices&) = delete;
  TestServices& operator=(const TestServices&) = delete;

  env::Env& env;
  std::shared_ptr<database::Connector> connector;
  env::StagedOutputs outputs;
  HeldClock held_clock;
  telemetry::WallClock clock = held_clock.wall_clock();
  const services::View view{env, outputs, connector, clock, parallel::system_threads()};
};

}  // namespace kv::test
