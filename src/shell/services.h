// The process's shared services, built once in `main` (the headless harness and the tests build
// their own) and handed to every command through `App`, which hands each piece on to the code that
// needs it: nothing below reaches them through a process-wide object. Shared by every thread; each
// service locks itself.
#pragma once

#include <memory>
#include <optional>

#include "core/cancel_registry.h"
#include "database/connector.h"
#include "env/atomic_write.h"
#include "env/env.h"
#include "env/staged_output.h"
#include "net/network.h"
#include "net/telemetry_poster.h"
#include "parallel/thread_start.h"
#include "platform/process_spawner.h"
#include "protect/placeholders.h"
#include "services/view.h"
#include "shell/notices.h"
#include "shell/running_work.h"
#include "shell/task_pool.h"
#include "telemetry/shipper.h"
#include "telemetry/wall_clock.h"
#include "update/installer.h"
#include "upload/pause_registry.h"

namespace kv::shell {

struct Services {
 private:
  // The real file system of a record built on none, and the list of the folders it stages files
  // in, which the start-up keeps and sweeps.
  struct RealFiles {
    env::StagingFolders staging_folders;
    std::unique_ptr<env::Env> env = env::Env::posix_noting(staging_folders);
  };
  std::optional<RealFiles> real_files_;

 public:
  // On the real file system (the program's own, which notes where it stages files) and `clock`,
  // with the network the user's settings and the system make, or the seams a local run chooses.
  // The commands' threads start through `threads` (a test's may refuse them).
  explicit Services(net::Network::Options network = {}, telemetry::WallClock clock = telemetry::WallClock::system(),
                    const parallel::ThreadStarter& threads = parallel::system_threads())
      : real_files_(std::in_place),
        env(*real_files_->env),
        clock(std::move(clock)),
        threads(threads),
        network(env, std::move(network)) {}
  // On `env`, with the network's seams a test chooses (its proxy discovery, its trust anchors);
  // the network reads its files through `env`. Staged files are noted where `env` notes them.
  Services(env::Env& env, net::Network::Options network, telemetry::WallClock clock = telemetry::WallClock::system(),
           const parallel::ThreadStarter& threads = parallel::system_threads())
      : env(env), clock(std::move(clock)), threads(threads), network(env, std::move(network)) {}

  // The file system every file of the services and their commands goes through.
  env::Env& env;
  // The wall clock: the start-up sets the log up with it (its records' stamps, the end of the
  // enhanced-logging window, the bundle's date), and the shipper signs its batches with it.
  telemetry::WallClock clock;
  // What the asynchronous commands' threads are started through.
  const parallel::ThreadStarter& threads;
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
  // The user's network settings, the system's proxy configuration and the trust stores every
  // HTTP client is built from.
  net::Network network;
  // The self-update's installation: the one that may run at a time, and the one to restart into.
  update::InstallState installs;
  // Starts other programs (the opener).
  platform::SystemSpawner spawner;
  // Ships the queued telemetry records once the page enables it, through clients of the network
  // (or their fallback form).
  telemetry::Shipper shipper{
      {.build = net::telemetry_posters(network), .build_fallback = net::fallback_telemetry_posters(network)}, clock};
  // What the database commands and exports open their sessions through; it keeps the trusted roots
  // their TLS connections are checked against.
  std::shared_ptr<database::Connector> connector =
      std::make_shared<database::RealConnector>(env, env::process_temp_folder());
  // Where asynchronous commands run. Last, so that it waits for its tasks before what they use
  // goes.
  TaskPool tasks{threads};

  // What a command hands the subsystem it calls: these services' file system, staged outputs,
  // connector, clock and thread starter.
  services::View view() { return {env, staged_outputs, connector, clock, threads}; }
};

}  // namespace kv::shell
