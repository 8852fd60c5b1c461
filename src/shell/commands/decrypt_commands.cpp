// The two CSV decryption commands.
#include "decrypt/csv_decrypt.h"
#include "records/decrypt_config.h"
#include "records/progress_events.h"
#include "records/task_results.h"
#include "shell/command.h"
#include "shell/load_config.h"
#include "shell/services.h"

namespace kv::shell {

namespace {

// Each progress record becomes one event to the page. The sink keeps a reference to `app`, so it
// must not be called after `app` is gone.
decrypt::DecryptProgressSink decrypt_progress(const App& app) {
  return [&app](const records::DecryptProgress& p) { emit(app, records::kDecryptProgressEvent, p); };
}

struct DecryptArgs {
  records::DecryptCsvConfig config;
  static constexpr auto fields = std::make_tuple(arg("config", &DecryptArgs::config));
};

// Both commands name their argument "config", but the record differs, so a single-file request is
// not interchangeable with a batch.
struct DecryptBatchArgs {
  records::DecryptCsvBatchConfig config;
  static constexpr auto fields = std::make_tuple(arg("config", &DecryptBatchArgs::config));
};

}  // namespace

void add_decrypt_commands(std::vector<Command>& t) {
  t.push_back(typed("decrypt_csv", Kind::Async, [](const DecryptArgs& a, App& app) -> Answer<records::DecryptResult> {
    // Receives the loader rather than a loaded configuration, so reading it is left to the
    // decryption, and a failure to read it arises there.
    return decrypt::decrypt_csv(a.config, config_loader(app), decrypt_progress(app), app.services.view());
  }));
  t.push_back(typed(
      "decrypt_csv_batch", Kind::Async, [](const DecryptBatchArgs& a, App& app) -> Answer<records::DecryptBatchResult> {
        // Uses the same progress event as the single-file command, so a page listening to it hears
        // both.
        return decrypt::decrypt_csv_batch(a.config, config_loader(app), decrypt_progress(app), app.services.view());
      }));
}

}  // namespace kv::shell
