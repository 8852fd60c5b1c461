// Decryption of exported CSV files: choosing which of a data set's keys opens a file, rewriting
// the file with the chosen columns opened (comma-separated, through a staged output that replaces
// the file only once complete), and the two decryption commands' bodies with their progress events.
// The rewrite reads and writes through the export engine's CSV row source and ordered block
// pipeline: blocks of records read in order, their cells opened on the pool, written in order, so
// that the output, the events and the outcome are those of one record after another on one thread.
// Blocking for the length of the file; called from the command's task, any thread (the progress
// sink is called by one thread at a time, not always the caller's).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "export/row_source.h"
#include "protect/key_setup.h"
#include "records/decrypt_config.h"
#include "records/progress_events.h"
#include "records/task_results.h"
#include "services/view.h"

namespace kv::decrypt {

using DecryptProgressSink = std::function<void(const records::DecryptProgress&)>;

// Tab, semicolon or vertical bar when the text is exactly that one byte; a comma otherwise.
char decrypt_delimiter(std::string_view text);

// The chosen columns of a file as every path finds a chosen column (filter/header_index.h: the
// header's texts made unique as the preview names them; a field past the header by its position,
// "Column{n}", as is every field of a file without a header row): their positions in the order of
// `names` (a name given twice twice), and the names not found.
struct DecryptColumns {
  std::vector<std::size_t> positions;
  std::vector<std::string> unfound;
};
DecryptColumns decrypt_column_positions(const exporter::RowSource& source, std::span<const std::string> names);

struct DecryptLayout {
  char delimiter = ',';
  bool has_headers = false;
  std::vector<std::string> columns;
};

// How a rewrite uses the machine; the bytes, events and outcome are the same whatever it says.
struct DecryptTuning {
  unsigned threads = 0;         // threads opening cells; 0: every core
  std::size_t block_bytes = 0;  // the most text of a block read on several threads; 0: the reader's own
};

// The key that opens the file's first encrypted sample cell (the only key when there is one).
std::expected<const crypto::CellCipher*, std::string> select_file_data_key(const protect::DecryptionKeys& keys,
                                                                           const std::string& input,
                                                                           const DecryptLayout& layout, env::Env& env);

struct FileDecryption {
  std::uint64_t rows_written = 0;
  std::uint64_t rows_skipped = 0;    // records that could not be read or written
  std::uint64_t cells_opened = 0;    // cells of the chosen columns that decrypted
  std::uint64_t cells_unopened = 0;  // cells of the chosen columns that did not decrypt
  // Chosen columns with values of which not one decrypted: columns the export did not encrypt
  // (plain or hashed), copied as they were; their cells are not counted as unopened.
  std::vector<std::string> unchanged_columns;
};

// Refuses, with the reason, an input that is not decrypted at all: it is the output file itself,
// or it is no CSV text (an export archive, a workbook, ...).
std::expected<void, std::string> check_decrypt_input(const std::string& input, const std::string& output,
                                                     env::Env& env);

// Rewrites one file, read and written on the file system of `services`, its output among their
// staged outputs. The output replaces any existing file only once it is complete. A file whose
// encrypted cells do not open under the key (a wrong password, or another data set's key) fails
// as a whole with a wrong-key text and writes nothing: it fails once the first 100 cells of the
// chosen columns that have the sealed form have all failed with none opened, or at the end of a
// file holding fewer such cells when none of them opened. Cells that are not in the sealed form
// (plain values in a chosen column) are copied as they are and do not count.
std::expected<FileDecryption, std::string> decrypt_csv_file(const crypto::CellCipher& key, const std::string& input,
                                                            const std::string& output, const DecryptLayout& layout,
                                                            const DecryptProgressSink& progress,
                                                            std::uint64_t file_position, std::uint64_t file_count,
                                                            const services::View& services,
                                                            const DecryptTuning& tuning = {});

// The command bodies, on `services`.
records::DecryptResult decrypt_csv(const records::DecryptCsvConfig& config, const protect::ConfigLoader& load_config,
                                   const DecryptProgressSink& progress, const services::View& services,
                                   const DecryptTuning& tuning = {});
std::expected<records::DecryptBatchResult, std::string> decrypt_csv_batch(const records::DecryptCsvBatchConfig& config,
                                                                          const protect::ConfigLoader& load_config,
                                                                          const DecryptProgressSink& progress,
                                                                          const services::View& services,
                                                                          const DecryptTuning& tuning = {});

}  // namespace kv::decrypt
