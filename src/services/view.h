// What a command hands the subsystem it calls: one view of the program's services (the file
// system, the outputs a closing stops, the database connector, the wall clock and the thread
// starter), made by the services record for each command (shell/services.h) and by tests and
// benchmarks over their own. Every member refers to a service that outlives the call; none is
// optional, and a subsystem reaches no other. Any thread: each service locks itself.
#pragma once

#include <memory>

#include "database/connector.h"
#include "env/env.h"
#include "env/staged_output.h"
#include "parallel/thread_start.h"
#include "telemetry/wall_clock.h"

namespace kv::services {

struct View {
  // Every file the subsystem reads or writes goes through it.
  env::Env& env;
  // Every output it writes is opened here, among the others a closing of the program holds and
  // stops.
  env::StagedOutputs& outputs;
  // What its database sessions are opened through. Held by a share: work given up while it runs
  // (a count past its limit) keeps the connector it opened through until it ends.
  const std::shared_ptr<database::Connector>& connector;
  // The wall clock the services stamp and sign with.
  const telemetry::WallClock& clock;
  // What its threads of their own are started through.
  const parallel::ThreadStarter& threads;
};

}  // namespace kv::services
