// The process's shared services, built once in `main` (the headless harness and the tests build
// their own) and handed to every command through `App`, which hands each piece on to the code that
// needs it: nothing below reaches them through a process-wide object. Shared by every thread; each
// service locks itself.
#pragma once

#include <memory>

#include "database/connector.h"
#include "env/staged_output.h"
#include "protect/placeholders.h"
#include "shell/notices.h"
#include "shell/running_work.h"
#include "shell/task_pool.h"
#include "upload/pause_registry.h"

namespace kv::shell {

struct Services {
  // Every output an export, a decryption or an archive writes is opened here; closing the window
  // holds their commits while it asks, and stops them.
  env::StagedOutputs staged_outputs;
  // The user's identifier placeholder settings ("identifier-placeholders.json"), read at start-up:
  // what the pseudonymiser and the archive's schema take as placeholders.
  protect::IdentifierPlaceholderStore placeholders;
  // The work running now and the page's holds on its roads of work: what the closing asks about.
  RunningWork running_work{staged_outputs};
  // What the page is to be told that no command answer carries.
  Notices notices;
  // The uploads running now, each with its pause flag and saved state: what a pause request and
  // the closing reach.
  upload::UploadPauseRegistry upload_pauses;
  // What the database commands and exports open their sessions through; it keeps the trusted roots
  // their TLS connections are checked against.
  std::shared_ptr<database::Connector> connector =
      std::make_shared<database::RealConnector>(env::Env::posix(), env::process_temp_folder());
  // Where asynchronous commands run. Last, so that it waits for its tasks before what they use
  // goes.
  TaskPool tasks;
};

}  // namespace kv::shell
