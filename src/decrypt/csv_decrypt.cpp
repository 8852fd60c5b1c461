// CSV decryption: key choice per file, the file rewrite through the export's CSV row source and
// ordered pipeline, and the two command bodies.
#include "decrypt/csv_decrypt.h"

#include <filesystem>

#include "core/text.h"
#include "env/staged_output.h"
#include "export/csv_rows.h"
#include "export/source_pipeline.h"
#include "filter/header_index.h"
#include "parallel/ordered_pipeline.h"
#include "sources/csv/csv_line_count.h"
#include "sources/csv/csv_writer.h"
#include "sources/file_kind.h"
#include "telemetry/log.h"

namespace kv::decrypt {
namespace {

namespace fs = std::filesystem;

// Records per block where the file is read on one thread.
constexpr std::size_t kBlockRecords = 2048;
// The output's buffer: few system calls per megabyte on the thread that writes in order.
constexpr std::size_t kOutputBufferBytes = 1 << 20;
// Records the key choice reads at most for its sample cell.
constexpr std::size_t kSampleRecords = 100;

std::string join_names(const std::vector<std::string>& v) {
  return "[" + text::join(v, ", ", [](const std::string& name) { return "\"" + name + "\""; }) + "]";
}

std::string join_positions(const std::vector<std::size_t>& v) {
  return "[" + text::join(v, ", ", [](std::size_t p) { return std::to_string(p); }) + "]";
}

// The file's bytes as they are (no character-set conversion).
class RawFileReader : public sources::ByteReader {
 public:
  explicit RawFileReader(std::unique_ptr<env::ReadableFile> file) : file_(std::move(file)) {}
  std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) override {
    auto n = file_->read(dst, cap);
    if (!n) return std::unexpected(n.error().text());
    return *n;
  }

 private:
  std::unique_ptr<env::ReadableFile> file_;
};

std::expected<std::unique_ptr<sources::ByteReader>, std::string> open_input(const std::string& path, env::Env& env) {
  auto file = env.open_readable(path);
  if (!file) return std::unexpected("Failed to open input file: " + file.error().text());
  return std::make_unique<RawFileReader>(std::move(*file));
}

// The input's records as the engine's CSV row source reads them: every byte of every field kept.
std::expected<std::unique_ptr<exporter::RowSource>, std::string> open_rows(std::unique_ptr<sources::ByteReader> bytes,
                                                                           const std::string& path,
                                                                           const DecryptLayout& l,
                                                                           const DecryptTuning& tuning,
                                                                           bool one_thread) {
  exporter::CsvRowsOptions o;
  o.delimiter = l.delimiter;
  o.has_headers = l.has_headers;
  o.trim = false;
  o.block_bytes = tuning.block_bytes;
  o.one_thread = one_thread;
  return exporter::open_csv_rows(std::move(bytes), path, o);
}

std::string file_prefix(std::uint64_t pos, std::uint64_t count) {
  if (count <= 1) return {};
  return "File " + std::to_string(pos) + " of " + std::to_string(count) + ": ";
}

// Cells of the chosen columns that have the sealed form, all failing under the key, before the
// file is judged to be under another key (or a wrong password).
constexpr std::uint64_t kWrongKeyEvidence = 100;

std::string wrong_key_text(std::uint64_t tried) {
  return "Wrong password or key: none of the encrypted cells could be decrypted (" + std::to_string(tried) +
         " tried). Check the password and that the file was exported from the chosen dataset. Nothing was "
         "written; an earlier decrypted file is kept.";
}

std::string incomplete_text(const FileDecryption& d) {
  std::string s = "Decrypted " + std::to_string(d.rows_written) + " rows, but ";
  if (d.rows_skipped) s += std::to_string(d.rows_skipped) + " rows could not be read or written and were left out";
  if (d.rows_skipped && d.cells_unopened) s += ", and ";
  if (d.cells_unopened)
    s += std::to_string(d.cells_unopened) + " cells could not be decrypted and were left as they were";
  return s;
}

// A file that holds none of the chosen columns, named with the columns it has.
std::string no_chosen_column_text(std::span<const std::string> chosen, std::span<const std::string> header,
                                  bool has_headers) {
  const auto quoted = [](const std::string& n) { return "\"" + n + "\""; };
  const auto shown = filter::unique_header_names(header).names;
  std::string out = chosen.size() == 1 ? "The column " + quoted(chosen[0]) + " is not in this file"
                                       : "None of the columns " + text::join(chosen, ", ", quoted) + " is in this file";
  out += ", so nothing of it would be decrypted";
  if (!has_headers)
    out += " (read without a header row, its columns are named Column1, Column2, ...)";
  else if (shown.empty())
    out += " (its first line names no column: its columns are Column1, Column2, ...)";
  else
    out += "; its columns are " + text::join(shown, ", ", quoted);
  return out + ". Choose the columns this file holds, or check the file and its header setting, then decrypt again.";
}

protect::DecryptionKeyRequest key_request(const auto& c) {
  return protect::DecryptionKeyRequest{c.id_token, c.client_id, c.password_hash, c.encrypted_data_key,
                                       c.encrypted_data_key_history};
}

// What the pool needs to open a block's cells: read-only while the pipeline runs.
struct Plan {
  const crypto::CellCipher& key;
  std::vector<std::size_t> positions;  // the chosen columns, in the order of their names
};

// What the records of a block became, in record order.
struct DecryptedBlock {
  struct Record {
    std::uint32_t opened = 0, unopened = 0, sealed_unopened = 0;
  };
  // A cell that did not open, for its debug line (kept while enhanced logging is on).
  struct Unopened {
    std::size_t record = 0, column = 0, length = 0;
    std::string error;
  };
  std::vector<Record> records;
  std::vector<Unopened> unopened;
  // Per chosen column (as `Plan::positions`): its cells that opened and that did not.
  std::vector<std::uint64_t> opened_in, unopened_in;
  std::string lines;              // the output lines, one per record
  std::vector<std::size_t> ends;  // line i ends at ends[i]
  // The converting thread's working state, kept with the slot.
  std::vector<std::string_view> fields;
  std::vector<std::string> plain;
};

// Opens the chosen cells of each record and formats its output line, every field of it: a record
// wider or narrower than the header is written as it is, its chosen cells opened where it has them.
// A column named twice is opened twice, the second time on the text the first opening gave.
void decrypt_block(const Plan& plan, const exporter::SourceRows& rows, DecryptedBlock& out) {
  out.records.assign(rows.count, {});
  out.unopened.clear();
  out.lines.clear();
  out.ends.clear();
  out.plain.resize(plan.positions.size());
  out.opened_in.assign(plan.positions.size(), 0);
  out.unopened_in.assign(plan.positions.size(), 0);
  const bool logging = telemetry::enhanced_logging_active();
  for (std::size_t i = 0; i < rows.count; ++i) {
    const auto record = rows.row(i);
    auto& o = out.records[i];
    out.fields.assign(record.begin(), record.end());
    for (std::size_t k = 0; k < plan.positions.size(); ++k) {
      const std::size_t p = plan.positions[k];
      if (p >= out.fields.size() || out.fields[p].empty()) continue;
      auto plain = crypto::decrypt_text(plan.key, out.fields[p]);
      if (plain) {
        out.plain[k] = std::move(*plain);
        out.fields[p] = out.plain[k];
        ++o.opened;
        ++out.opened_in[k];
        continue;
      }
      ++o.unopened;
      ++out.unopened_in[k];
      if (crypto::looks_sealed(out.fields[p])) ++o.sealed_unopened;
      if (logging) out.unopened.push_back({i, p, out.fields[p].size(), std::move(plain.error())});
    }
    sources::append_csv_record(out.lines, std::span<const std::string_view>(out.fields));
    out.ends.push_back(out.lines.size());
  }
}

// The consumer's side of a rewrite: the records in file order, as one loop over them would take
// them, with the counts, the wrong-key judgement, the writes and the progress events.
class OrderedWriter {
 public:
  OrderedWriter(env::StagedOutput& out, std::uint64_t total,
                std::function<void(std::uint64_t, std::string, double)> emit)
      : out_(out), total_(total), interval_(std::max<std::uint64_t>(total / 100, 1)), emit_(std::move(emit)) {}

  std::expected<void, std::string> write(const exporter::SourceRows& rows, const DecryptedBlock& c) {
    std::size_t line = 0, written_to = 0;     // the lines before `written_to` are written
    std::optional<std::string> write_failed;  // the write of line `written_to` failed
    std::size_t next_unopened = 0;
    for (std::size_t i = 0; i < rows.count; ++i) {
      const std::uint64_t r = record_++;
      const auto& o = c.records[i];
      for (; next_unopened < c.unopened.size() && c.unopened[next_unopened].record == i; ++next_unopened) {
        const auto& u = c.unopened[next_unopened];
        telemetry::debug_log([&] {
          return "\u26A0\uFE0F Warning: Failed to decrypt row " + std::to_string(r) + ", column " +
                 std::to_string(u.column) + " (length: " + std::to_string(u.length) + "): " + u.error;
        });
      }
      d_.cells_opened += o.opened;
      d_.cells_unopened += o.unopened;
      sealed_unopened_ += o.sealed_unopened;
      // Nothing opens under this key: the rest of the file need not be read, and nothing is written.
      if (d_.cells_opened == 0 && sealed_unopened_ >= kWrongKeyEvidence)
        return std::unexpected(wrong_key_text(sealed_unopened_));
      // The lines go out in runs, each line as its own write; a run stops at the first line whose
      // write fails, and the next starts after it.
      if (line == written_to && !write_failed) {
        auto w = out_.write_each(c.lines, c.ends, line, c.ends.size());
        written_to = line + w.written;
        write_failed = std::move(w.error);
      }
      if (line++ >= written_to) {
        telemetry::debug_log(
            [&] { return "\u26A0\uFE0F Warning: Failed to write row " + std::to_string(r) + ": " + *write_failed; });
        write_failed.reset();
        written_to = line;
        ++d_.rows_skipped;
        continue;
      }
      ++d_.rows_written;
      if (r % interval_ == 0)
        emit_(d_.rows_written, "Decrypting row " + std::to_string(d_.rows_written) + " of " + std::to_string(total_),
              total_ ? static_cast<double>(d_.rows_written) / static_cast<double>(total_) * 100.0 : 0.0);
    }
    if (opened_in_.size() < c.opened_in.size()) {
      opened_in_.resize(c.opened_in.size());
      unopened_in_.resize(c.unopened_in.size());
    }
    for (std::size_t k = 0; k < c.opened_in.size(); ++k) {
      opened_in_[k] += c.opened_in[k];
      unopened_in_[k] += c.unopened_in[k];
    }
    if (rows.failure) return std::unexpected("Failed to read input file: " + *rows.failure);
    return {};
  }

  // At the end of the file: a file where nothing opened under the key fails. A chosen column of
  // which not one cell opened while others did was not encrypted (plain or hashed): it is copied
  // as it was and named, and only the cells that failed in encrypted columns count as unopened.
  std::expected<FileDecryption, std::string> finish(std::span<const std::string> names) const {
    if (d_.cells_opened == 0 && sealed_unopened_ > 0) return std::unexpected(wrong_key_text(sealed_unopened_));
    FileDecryption d = d_;
    d.cells_unopened = 0;
    for (std::size_t k = 0; k < opened_in_.size(); ++k) {
      if (opened_in_[k] > 0)
        d.cells_unopened += unopened_in_[k];
      else if (unopened_in_[k] > 0 && k < names.size())
        d.unchanged_columns.push_back(names[k]);
    }
    return d;
  }

 private:
  env::StagedOutput& out_;
  std::uint64_t total_, interval_;
  std::function<void(std::uint64_t, std::string, double)> emit_;
  FileDecryption d_;
  std::uint64_t sealed_unopened_ = 0;                   // failed cells that have the sealed form
  std::vector<std::uint64_t> opened_in_, unopened_in_;  // per chosen column
  std::uint64_t record_ = 0;                            // the next record's number, counting every record read
};

}  // namespace

std::expected<void, std::string> check_decrypt_input(const std::string& input, const std::string& output,
                                                     env::Env& env) {
  if (env::same_file(env, input, output)) return std::unexpected(std::string(env::kOutputIsInput));
  return sources::check_csv_source(input, env);
}

char decrypt_delimiter(std::string_view t) {
  if (t.size() == 1 && (t[0] == '\t' || t[0] == ';' || t[0] == '|')) return t[0];
  return ',';
}

DecryptColumns decrypt_column_positions(const exporter::RowSource& source, std::span<const std::string> names) {
  const filter::ColumnIndex index = filter::source_header_names(source.header_texts());
  DecryptColumns out;
  for (const auto& n : names) {
    auto at = filter::column_index_by_name(index, n);
    if (!at) at = source.position_past_header(n);
    if (at)
      out.positions.push_back(*at);
    else
      out.unfound.push_back(n);
  }
  return out;
}

std::expected<const crypto::CellCipher*, std::string> select_file_data_key(const protect::DecryptionKeys& keys,
                                                                           const std::string& input,
                                                                           const DecryptLayout& layout, env::Env& env) {
  if (keys.empty()) return std::unexpected(std::string("No usable decryption key for this dataset"));
  if (keys.size() == 1) return &keys.front();
  auto use_current = [&]() -> const crypto::CellCipher* {
    telemetry::debug_log(
        [] { return std::string("\u2139\uFE0F  No encrypted sample cell found; using the current data key"); });
    return &keys.front();
  };
  if (!layout.has_headers) return use_current();
  auto bytes = open_input(input, env);
  if (!bytes) return std::unexpected(bytes.error());
  auto rows = open_rows(std::move(*bytes), input, layout, {}, true);
  if (!rows) return std::unexpected(rows.error());
  const auto positions = decrypt_column_positions(**rows, layout.columns).positions;
  if (positions.empty()) return use_current();
  // The first records (a record that cannot be read ends them); the first non-empty cell of a
  // chosen column in them is the sample.
  auto block = (*rows)->new_block();
  std::optional<std::string> sample;
  if (auto got = (*rows)->read(*block, kSampleRecords); got && *got) {
    (*rows)->decode(*block);
    block->rows.view_rows();
    for (std::size_t i = 0; i < block->rows.count && !sample; ++i) {
      const auto record = block->rows.row(i);
      for (auto p : positions)
        if (p < record.size() && !record[p].empty()) {
          sample = std::string(record[p]);
          break;
        }
    }
  }
  if (!sample) return use_current();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (crypto::decrypt_text(keys[i], *sample)) {
      if (i > 0)
        telemetry::debug_log([&] {
          return "\U0001F511 File decrypts under historical data key " + std::to_string(i + 1) + " \u2014 using it";
        });
      return &keys[i];
    }
  return std::unexpected(
      "None of the " + std::to_string(keys.size()) +
      " available data keys can decrypt this file. It may have been exported by a different dataset, "
      "or under a key that is no longer recorded.");
}

std::expected<FileDecryption, std::string> decrypt_csv_file(const crypto::CellCipher& key, const std::string& input,
                                                            const std::string& output, const DecryptLayout& layout,
                                                            const DecryptProgressSink& progress, std::uint64_t pos,
                                                            std::uint64_t count, const services::View& services,
                                                            const DecryptTuning& tuning) {
  const std::string prefix = file_prefix(pos, count);
  env::Env& env = services.env;
  auto emit = [&](std::uint64_t row, std::uint64_t total, std::string status, double pct) {
    if (progress) progress(records::DecryptProgress{row, total, prefix + status, pct, pos, count});
  };
  emit(0, 0, "Starting decryption...", 0.0);
  if (auto accepted = check_decrypt_input(input, output, env); !accepted)
    return std::unexpected(std::move(accepted.error()));
  // The count as the exports take it: its pass runs on every core the rewrite may use.
  auto counted = sources::open_counted_csv_file(input, layout.has_headers, tuning.threads, env);
  if (!counted) return std::unexpected("Failed to count rows: " + counted.error());
  const std::uint64_t total = counted->rows;
  counted->reader.reset();
  telemetry::debug_log([&] { return "\U0001F4CA Total rows to process: " + std::to_string(total); });
  auto bytes = open_input(input, env);
  if (!bytes) return std::unexpected(bytes.error());

  fs::path out_path(output);
  if (out_path.has_parent_path()) {
    if (!env.stat(out_path.parent_path()))
      if (auto made = env.create_directories(out_path.parent_path()); !made)
        return std::unexpected("Failed to create output directory: " + made.error().text());
  }
  // Written to a hidden sibling that replaces the output only once complete.
  auto sink = env::StagedOutput::open(services.outputs, output, false, kOutputBufferBytes, env);
  if (!sink) return std::unexpected("Failed to create output file: " + sink.error());

  const bool one_thread = exporter::pipeline_on_one_thread(tuning.threads);
  auto rows = open_rows(std::move(*bytes), input, layout, tuning, one_thread);
  if (!rows) return std::unexpected(rows.error());
  exporter::RowSource& source = **rows;
  const auto header = source.header_texts();
  const DecryptColumns chosen = decrypt_column_positions(source, layout.columns);
  // A file that holds none of the chosen columns would be copied as it is and pass for decrypted
  // (a batch's files may each hold some of them: the columns it lacks are passed over).
  if (chosen.positions.empty() && !layout.columns.empty())
    return std::unexpected(no_chosen_column_text(layout.columns, header, layout.has_headers));
  for (const auto& n : chosen.unfound)
    telemetry::debug_log([&] { return "\u2139\uFE0F  Column \"" + n + "\" is not in this file; passed over"; });
  Plan plan{key, chosen.positions};
  if (layout.has_headers) {
    // The header line as read: a first line of blanks (no header row) stays a blank line.
    std::string line;
    sources::append_csv_record(line, header);
    if (auto w = sink->write(line); !w) return std::unexpected(w.error());
  }
  telemetry::debug_log([&] { return "\U0001F513 Decrypting columns at indices: " + join_positions(plan.positions); });

  OrderedWriter writer(*sink, total, [&](std::uint64_t row, std::string status, double pct) {
    emit(row, total, std::move(status), pct);
  });
  exporter::SourceStages<DecryptedBlock> stages;
  stages.convert = [&](const exporter::SourceRows& rows, DecryptedBlock& c) { decrypt_block(plan, rows, c); };
  stages.consume = [&](const exporter::SourceRows& rows, DecryptedBlock& c) { return writer.write(rows, c); };
  parallel::BlockPipelineOptions options;
  options.threads = tuning.threads;
  if (auto piped = exporter::run_source_pipeline(source, kBlockRecords, stages, options); !piped)
    return std::unexpected(std::move(piped.error()));
  std::vector<std::string> names;
  const auto shown = filter::unique_header_names(header).names;
  for (auto p : plan.positions) names.push_back(p < shown.size() ? shown[p] : source.name_past_header(p).value_or(""));
  auto d = writer.finish(names);
  if (!d) return d;
  if (auto c = sink->commit(); !c) return std::unexpected("Failed to create output file: " + c.error());
  emit(d->rows_written, total, "Decryption complete!", 100.0);
  telemetry::debug_log([] { return std::string("\u2705 Decryption completed successfully"); });
  telemetry::debug_log([&] { return "\U0001F4CA Total rows processed: " + std::to_string(d->rows_written); });
  return d;
}

records::DecryptResult decrypt_csv(const records::DecryptCsvConfig& c, const protect::ConfigLoader& load,
                                   const DecryptProgressSink& progress, const services::View& services,
                                   const DecryptTuning& tuning) {
  env::Env& env = services.env;
  records::DecryptResult out;
  out.output_file_path = c.output_file_path;
  auto fail = [&](std::string message, std::string error) {
    out.success = false;
    out.message = std::move(message);
    out.error = std::move(error);
    out.total_rows_processed = 0;
    return out;
  };
  telemetry::debug_log([] { return std::string("\U0001F513 Starting CSV decryption"); });
  telemetry::debug_log([&] { return "\U0001F4C1 Input: " + c.input_file_path; });
  telemetry::debug_log([&] { return "\U0001F4C1 Output: " + c.output_file_path; });
  telemetry::debug_log([&] { return "\U0001F4CA Columns to decrypt: " + join_names(c.columns_to_decrypt); });
  if (!env.stat(c.input_file_path)) return fail("Input file not found", "Input file not found");
  if (auto accepted = check_decrypt_input(c.input_file_path, c.output_file_path, env); !accepted)
    return fail("Decryption failed: " + accepted.error(), accepted.error());
  telemetry::debug_log([] { return std::string("\U0001F511 Using encrypted data key from dataset"); });
  DecryptLayout layout{decrypt_delimiter(c.delimiter), c.has_headers, c.columns_to_decrypt};
  auto keys = protect::setup_decryption_keys(key_request(c), load);
  if (!keys) return fail("Failed to setup decryption: " + keys.error(), keys.error());
  auto key = select_file_data_key(*keys, c.input_file_path, layout, env);
  if (!key) return fail("Failed to setup decryption: " + key.error(), key.error());
  auto done = decrypt_csv_file(**key, c.input_file_path, c.output_file_path, layout, progress, 1, 1, services, tuning);
  if (!done) return fail("Decryption failed: " + done.error(), done.error());
  out.total_rows_processed = done->rows_written;
  if (done->rows_skipped || done->cells_unopened) {
    out.success = false;
    out.error = incomplete_text(*done);
    out.message = "Decryption incomplete: " + *out.error;
    return out;
  }
  out.success = true;
  out.message = "Successfully decrypted " + std::to_string(done->rows_written) + " rows";
  return out;
}

std::expected<records::DecryptBatchResult, std::string> decrypt_csv_batch(const records::DecryptCsvBatchConfig& c,
                                                                          const protect::ConfigLoader& load,
                                                                          const DecryptProgressSink& progress,
                                                                          const services::View& services,
                                                                          const DecryptTuning& tuning) {
  env::Env& env = services.env;
  const std::uint64_t n = c.files.size();
  telemetry::debug_log([&] { return "\U0001F513 Starting batch CSV decryption (" + std::to_string(n) + " files)"; });
  telemetry::debug_log([&] { return "\U0001F4CA Columns to decrypt: " + join_names(c.columns_to_decrypt); });
  DecryptLayout layout{decrypt_delimiter(c.delimiter), c.has_headers, c.columns_to_decrypt};
  auto keys = protect::setup_decryption_keys(key_request(c), load);
  if (!keys) return std::unexpected("Failed to setup decryption: " + keys.error());
  records::DecryptBatchResult out;
  out.total_files = n;
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto& f = c.files[i];
    records::DecryptFileResult entry{f.input_file_path, f.output_file_path, false, 0, std::nullopt};
    if (!env.stat(f.input_file_path)) {
      entry.error = "Input file not found";
    } else if (auto accepted = check_decrypt_input(f.input_file_path, f.output_file_path, env); !accepted) {
      entry.error = std::move(accepted.error());
    } else if (auto key = select_file_data_key(*keys, f.input_file_path, layout, env); !key) {
      telemetry::debug_log([&] { return "\u274C No usable key for " + f.input_file_path + ": " + key.error(); });
      entry.error = key.error();
    } else if (auto done = decrypt_csv_file(**key, f.input_file_path, f.output_file_path, layout, progress, i + 1, n,
                                            services, tuning);
               !done) {
      telemetry::debug_log([&] { return "\u274C Failed to decrypt " + f.input_file_path + ": " + done.error(); });
      entry.error = done.error();
    } else {
      entry.total_rows_processed = done->rows_written;
      entry.unchanged_columns = done->unchanged_columns;
      out.total_rows_processed += done->rows_written;
      if (done->rows_skipped || done->cells_unopened) {
        entry.error = incomplete_text(*done);
      } else {
        entry.success = true;
        ++out.succeeded_files;
      }
    }
    out.files.push_back(std::move(entry));
  }
  out.success = out.total_files != 0 && out.succeeded_files == out.total_files;
  telemetry::debug_log([&] {
    return "\u2705 Batch decryption finished: " + std::to_string(out.succeeded_files) + "/" + std::to_string(n) +
           " files, " + std::to_string(out.total_rows_processed) + " rows";
  });
  return out;
}

}  // namespace kv::decrypt
