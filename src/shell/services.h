// The process's shared services, built once in `main` (the headless harness and the tests build
// their own) and handed to every command through `App`, which hands each piece on to the code that
// needs it: nothing below reaches them through a process-wide object. Shared by every thread; each
// service locks itself.
#pragma once

#include "core/cancel_registry.h"
#include "env/env.h"
#include "env/staged_output.h"
#include "net/telemetry_poster.h"
#include "protect/placeholders.h"
#include "shell/notices.h"
#include "shell/running_work.h"
#include "shell/task_pool.h"
#include "telemetry/shipper.h"
#include "upload/pause_registry.h"

namespace kv::shell {

struct Services {
  // The file system the shell's own files are read and written through (the record of interrupted
  // work, the leftovers swept at start, what running work says exists). First, as the services
  // below may be given it.
  env::Env& env = env::Env::posix();
  // Every output an export, a decryption or an archive writes is opened here; closing the window
  // holds their commits while it asks, and stops them.
  env::StagedOutputs staged_outputs;
  // The user's identifier placeholder settings ("identifier-placeholders.json"), read at start-up:
  // what the pseudonymiser and the archive's schema take as placeholders.
  protect::IdentifierPlaceholderStore placeholders;
  // The work running now and the page's holds on its roads of work: what the closing asks about.
  RunningWork running_work{staged_outputs, env};
  // The row counts (CSV and database) by the page's ids, and the database previews and table lists
  // by theirs: what the cancel commands reach.
  CancelRegistry row_counts;
  CancelRegistry previews;
  // What the page is to be told that no command answer carries.
  Notices notices;
  // The uploads running now, each with its pause flag and saved state: what a pause request and
  // the closing reach.
  upload::UploadPauseRegistry upload_pauses;
  // Ships the queued telemetry records once the page enables it, through the program's HTTP
  // client (or its fallback form).
  telemetry::Shipper shipper{
      {.build = net::build_telemetry_poster, .build_fallback = net::build_fallback_telemetry_poster}};
  // Where asynchronous commands run. Last, so that it waits for its tasks before what they use
  // goes.
  TaskPool tasks;
};

}  // namespace kv::shell
