// Decryption of exported CSV files: choosing which of a data set's keys opens a file, rewriting
// the file with the chosen columns opened (comma-separated, through a staged output that replaces
// the file only once complete), and the two decryption commands' bodies with their progress events.
// Runs inside the command's task, synchronously for the length of the file; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "env/env.h"
#include "protect/key_setup.h"
#include "records/decrypt_config.h"
#include "records/progress_events.h"
#include "records/task_results.h"
#include "sources/csv_reader.h"

namespace kv::protect {

using DecryptProgressSink = std::function<void(const records::DecryptProgress&)>;

// Tab, semicolon or vertical bar when the text is exactly that one byte; a comma otherwise.
char decrypt_delimiter(std::string_view text);

// For each name in order, the position of the first header field equal to it; unknown names skipped.
std::vector<std::size_t> decrypt_column_positions(const sources::CsvRecord& header, const std::vector<std::string>& names);

struct DecryptLayout {
  char delimiter = ',';
  bool has_headers = false;
  std::vector<std::string> columns;
};

// The key that opens the file's first encrypted sample cell (the only key when there is one).
std::expected<const crypto::CellCipher*, std::string> select_file_data_key(const DecryptionKeys& keys, const std::string& input,
                                                                    const DecryptLayout& layout);

struct FileDecryption {
  std::uint64_t rows_written = 0;
  std::uint64_t rows_skipped = 0;    // records that could not be read or written
  std::uint64_t cells_opened = 0;    // cells of the chosen columns that decrypted
  std::uint64_t cells_unopened = 0;  // cells of the chosen columns that did not decrypt
};

// Why an input is not decrypted at all: it is the output file itself, or it is no CSV text (an
// export archive, a workbook, ...). None when it may be read.
std::optional<std::string> decrypt_input_refusal(const std::string& input, const std::string& output,
                                                 files::Env& env = files::Env::posix());

// Rewrites one file. The output replaces any existing file only once it is complete. A file whose
// encrypted cells do not open under the key (a wrong password, or another data set's key) fails
// as a whole with a wrong-key text and writes nothing: it fails once the first 100 cells of the
// chosen columns that have the sealed form have all failed with none opened, or at the end of a
// file holding fewer such cells when none of them opened. Cells that are not in the sealed form
// (plain values in a chosen column) are copied as they are and do not count.
std::expected<FileDecryption, std::string> decrypt_csv_file(const crypto::CellCipher& key, const std::string& input,
                                                            const std::string& output, const DecryptLayout& layout,
                                                            const DecryptProgressSink& progress, std::uint64_t file_position,
                                                            std::uint64_t file_count, files::Env& env = files::Env::posix());

// The command bodies.
records::DecryptResult decrypt_csv(const records::DecryptCsvConfig& config, const ConfigLoader& load_config,
                                   const DecryptProgressSink& progress);
std::expected<records::DecryptBatchResult, std::string> decrypt_csv_batch(const records::DecryptCsvBatchConfig& config,
                                                                          const ConfigLoader& load_config,
                                                                          const DecryptProgressSink& progress);

}  // namespace kv::protect
