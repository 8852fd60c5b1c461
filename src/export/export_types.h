// The types every step of an export shares, below the engine (export_engine.h) and the steps
// around it (export_setup.h, source_setup.h): the progress sink, the key services, a failed
// export, and a total still being counted while the rows stream.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "protect/key_setup.h"
#include "protect/pseudonymiser.h"
#include "records/progress_events.h"

namespace kv::exporter {

using ProgressSink = std::function<void(const records::ExportProgress&)>;

// The key-service operations an export needs; the command wires in the real ones, tests may
// substitute their own.
struct KeyServices {
  std::function<std::expected<protect::ExportEncryption, std::string>(const protect::ExportKeyRequest&)>
      setup_encryption;
  std::function<std::expected<protect::Pseudonymiser, std::string>(const protect::PseudonymiserRequest&)>
      prepare_pseudonymiser;
};

// A failed export, below the result record: the message the page shows and the error's own
// text, with the rows written and processed so far where the kind of export reports them.
struct ExportError {
  std::string message;
  std::string error;
  std::uint64_t rows_written = 0;
  std::uint64_t rows_processed = 0;
};

// A total that is still being counted while the rows stream (a database counting on a connection
// of its own). Until it has settled, the row loop holds back its progress events and debug lines,
// in order, and lets them out once the total has been announced, so that they read exactly as if
// the count had come first. `settle` waits for the count; its first answer announces the total
// (the source's own events); a failure is the export's result, as a failed count before the rows
// would have been. Called by one thread at a time.
class LateTotal {
 public:
  virtual ~LateTotal() = default;
  // The count has answered: `settle` will not wait.
  virtual bool settled() const = 0;
  virtual std::expected<std::uint64_t, ExportError> settle() = 0;
  // `answered` is called on the count's thread once the count has answered, so that what was held
  // back goes out then rather than with the rows' next announcement, which a read that stalls may
  // never make; not when it had answered already. An empty one replaces it, once a call under way
  // has returned.
  virtual void on_answer(std::function<void()> answered) = 0;
};

}  // namespace kv::exporter
