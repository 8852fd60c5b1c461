// CSV decryption: key choice per file, the file rewrite and the two command bodies.
#include "protect/csv_decrypt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/os_error.h"
#include "env/staged_output.h"
#include "sources/csv_line_count.h"
#include "sources/csv_writer.h"
#include "sources/file_kind.h"
#include "sources/text_decoding.h"
#include "telemetry/log.h"

namespace kv::protect {
namespace {

namespace fs = std::filesystem;

std::string join_names(const std::vector<std::string>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", \"" : "\"") + v[i] + "\"";
  return s + "]";
}

std::string join_positions(const std::vector<std::size_t>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

// The file's bytes as they are (no character-set conversion).
class RawFileReader : public sources::ByteReader {
 public:
  explicit RawFileReader(int fd) : fd_(fd) {}
  ~RawFileReader() override { ::close(fd_); }
  std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) override {
    for (;;) {
      ssize_t n = ::read(fd_, dst, cap);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
  }

 private:
  int fd_;
};

std::expected<std::unique_ptr<sources::CsvReader>, std::string> open_csv(const std::string& path, const DecryptLayout& l) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("Failed to open input file: " + os_error_text(errno));
  sources::CsvOptions o;
  o.delimiter = l.delimiter;
  o.has_headers = l.has_headers;
  o.trim_fields = false;
  o.buffer_size = 8192;
  o.source_name = sources::csv_source_name(path);
  return std::make_unique<sources::CsvReader>(std::make_unique<RawFileReader>(fd), o);
}

// Reads records and reports a record whose field count differs from the file's first record.
class CountedReader {
 public:
  explicit CountedReader(sources::CsvReader& r) : r_(r) {}
  void set_width(std::size_t n) { width_ = n; }
  // true: a record; false: the end. A bad record is an error with `fatal` false.
  std::expected<bool, std::pair<std::string, bool>> next(sources::CsvRecord& rec) {
    auto got = r_.read_record(rec);
    if (!got) return std::unexpected(std::pair{got.error(), true});
    if (!*got) return false;
    if (!width_) width_ = rec.size();
    if (rec.size() != *width_)
      return std::unexpected(std::pair{"found record with " + std::to_string(rec.size()) +
                                           " fields, but the previous record has " + std::to_string(*width_) + " fields",
                                       false});
    return true;
  }

 private:
  sources::CsvReader& r_;
  std::optional<std::size_t> width_;
};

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

DecryptionKeyRequest key_request(const auto& c) {
  return DecryptionKeyRequest{c.id_token, c.client_id, c.password_hash, c.encrypted_data_key,
                              c.encrypted_data_key_history};
}

}  // namespace

std::optional<std::string> decrypt_input_refusal(const std::string& input, const std::string& output, files::Env& env) {
  if (files::same_file(env, input, output)) return std::string(files::kOutputIsInput);
  return sources::csv_source_refusal(input);
}

char decrypt_delimiter(std::string_view t) {
  if (t.size() == 1 && (t[0] == '\t' || t[0] == ';' || t[0] == '|')) return t[0];
  return ',';
}

std::vector<std::size_t> decrypt_column_positions(const sources::CsvRecord& header, const std::vector<std::string>& names) {
  std::vector<std::size_t> out;
  for (const auto& n : names)
    for (std::size_t i = 0; i < header.size(); ++i)
      if (header[i] == n) {
        out.push_back(i);
        break;
      }
  return out;
}

std::expected<const crypto::CellCipher*, std::string> select_file_data_key(const DecryptionKeys& keys, const std::string& input,
                                                                    const DecryptLayout& layout) {
  if (keys.empty()) return std::unexpected(std::string("No usable decryption key for this dataset"));
  if (keys.size() == 1) return &keys.front();
  auto use_current = [&]() -> const crypto::CellCipher* {
    telemetry::debug_log([] { return std::string("\u2139\uFE0F  No encrypted sample cell found; using the current data key"); });
    return &keys.front();
  };
  if (!layout.has_headers) return use_current();
  auto reader = open_csv(input, layout);
  if (!reader) return std::unexpected(reader.error());
  auto header = (*reader)->headers();
  if (!header) return std::unexpected("Failed to read headers: " + header.error());
  auto positions = decrypt_column_positions(**header, layout.columns);
  if (positions.empty()) return use_current();
  CountedReader rows(**reader);
  rows.set_width((*header)->size());
  sources::CsvRecord rec;
  std::optional<std::string> sample;
  for (int n = 0; n < 100 && !sample; ++n) {
    auto got = rows.next(rec);
    if (!got) {
      if (got.error().second) break;
      continue;
    }
    if (!*got) break;
    for (auto p : positions)
      if (p < rec.size() && !rec[p].empty()) {
        sample = std::string(rec[p]);
        break;
      }
  }
  if (!sample) return use_current();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (crypto::decrypt_text(keys[i], *sample)) {
      if (i > 0) telemetry::debug_log([&] { return "\U0001F511 File decrypts under historical data key " + std::to_string(i + 1) + " \u2014 using it"; });
      return &keys[i];
    }
  return std::unexpected("None of the " + std::to_string(keys.size()) +
                         " available data keys can decrypt this file. It may have been exported by a different dataset, "
                         "or under a key that is no longer recorded.");
}

std::expected<FileDecryption, std::string> decrypt_csv_file(const crypto::CellCipher& key, const std::string& input,
                                                            const std::string& output, const DecryptLayout& layout,
                                                            const DecryptProgressSink& progress, std::uint64_t pos,
                                                            std::uint64_t count, files::Env& env) {
  const std::string prefix = file_prefix(pos, count);
  auto emit = [&](std::uint64_t row, std::uint64_t total, std::string status, double pct) {
    if (progress) progress(records::DecryptProgress{row, total, prefix + status, pct, pos, count});
  };
  emit(0, 0, "Starting decryption...", 0.0);
  if (auto refused = decrypt_input_refusal(input, output, env)) return std::unexpected(*refused);
  auto total = sources::count_csv_export_rows(input, layout.has_headers);
  if (!total) return std::unexpected("Failed to count rows: " + total.error());
  telemetry::debug_log([&] { return "\U0001F4CA Total rows to process: " + std::to_string(*total); });
  auto reader = open_csv(input, layout);
  if (!reader) return std::unexpected(reader.error());

  fs::path out_path(output);
  if (out_path.has_parent_path()) {
    if (!env.stat(out_path.parent_path()))
      if (auto made = env.create_directories(out_path.parent_path()); !made)
        return std::unexpected("Failed to create output directory: " + made.error().text());
  }
  // Written to a hidden sibling that replaces the output only once complete.
  auto sink = files::StagedOutput::open(output, false, 8192, env);
  if (!sink) return std::unexpected("Failed to create output file: " + sink.error());
  sources::CsvWriter writer(*sink);

  std::vector<std::size_t> positions;
  CountedReader rows(**reader);
  if (layout.has_headers) {
    auto header = (*reader)->headers();
    if (!header) return std::unexpected("Failed to read headers: " + header.error());
    positions = decrypt_column_positions(**header, layout.columns);
    rows.set_width((*header)->size());
    auto texts = (*header)->texts();
    if (auto w = writer.write_record(std::span<const std::string>(texts)); !w) return std::unexpected(w.error());
  }
  telemetry::debug_log([&] { return "\U0001F513 Decrypting columns at indices: " + join_positions(positions); });
  const std::uint64_t interval = std::max<std::uint64_t>(*total / 100, 1);

  FileDecryption d;
  std::uint64_t sealed_unopened = 0;  // failed cells that have the sealed form
  sources::CsvRecord rec;
  std::vector<std::string> fields;
  for (std::uint64_t r = 0;; ++r) {
    auto got = rows.next(rec);
    if (!got) {
      if (got.error().second) return std::unexpected("Failed to read input file: " + got.error().first);
      telemetry::debug_log([&] { return "\u26A0\uFE0F Warning: Skipping row " + std::to_string(r) + " due to error: " + got.error().first; });
      ++d.rows_skipped;
      continue;
    }
    if (!*got) break;
    fields.clear();
    for (std::size_t i = 0; i < rec.size(); ++i) fields.emplace_back(rec[i]);
    for (auto p : positions) {
      if (p >= fields.size() || fields[p].empty()) continue;
      auto plain = crypto::decrypt_text(key, fields[p]);
      if (plain) {
        fields[p] = std::move(*plain);
        ++d.cells_opened;
      } else {
        ++d.cells_unopened;
        if (crypto::looks_sealed(fields[p])) ++sealed_unopened;
        telemetry::debug_log([&] {
          return "\u26A0\uFE0F Warning: Failed to decrypt row " + std::to_string(r) + ", column " + std::to_string(p) +
                 " (length: " + std::to_string(fields[p].size()) + "): " + plain.error();
        });
      }
    }
    // Nothing opens under this key: the rest of the file need not be read, and nothing is written.
    if (d.cells_opened == 0 && sealed_unopened >= kWrongKeyEvidence) return std::unexpected(wrong_key_text(sealed_unopened));
    if (auto w = writer.write_record(std::span<const std::string>(fields)); !w) {
      telemetry::debug_log([&] { return "\u26A0\uFE0F Warning: Failed to write row " + std::to_string(r) + ": " + w.error(); });
      ++d.rows_skipped;
      continue;
    }
    ++d.rows_written;
    if (r % interval == 0)
      emit(d.rows_written, *total,
           "Decrypting row " + std::to_string(d.rows_written) + " of " + std::to_string(*total),
           *total ? static_cast<double>(d.rows_written) / static_cast<double>(*total) * 100.0 : 0.0);
  }
  if (d.cells_opened == 0 && sealed_unopened > 0) return std::unexpected(wrong_key_text(sealed_unopened));
  if (auto c = sink->commit(); !c) return std::unexpected("Failed to create output file: " + c.error());
  emit(d.rows_written, *total, "Decryption complete!", 100.0);
  telemetry::debug_log([] { return std::string("\u2705 Decryption completed successfully"); });
  telemetry::debug_log([&] { return "\U0001F4CA Total rows processed: " + std::to_string(d.rows_written); });
  return d;
}

records::DecryptResult decrypt_csv(const records::DecryptCsvConfig& c, const ConfigLoader& load,
                                   const DecryptProgressSink& progress) {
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
  std::error_code ec;
  if (!fs::exists(c.input_file_path, ec)) return fail("Input file not found", "Input file not found");
  if (auto refused = decrypt_input_refusal(c.input_file_path, c.output_file_path))
    return fail("Decryption failed: " + *refused, *refused);
  telemetry::debug_log([] { return std::string("\U0001F511 Using encrypted data key from dataset"); });
  DecryptLayout layout{decrypt_delimiter(c.delimiter), c.has_headers, c.columns_to_decrypt};
  auto keys = setup_decryption_keys(key_request(c), load);
  if (!keys) return fail("Failed to setup decryption: " + keys.error(), keys.error());
  auto key = select_file_data_key(*keys, c.input_file_path, layout);
  if (!key) return fail("Failed to setup decryption: " + key.error(), key.error());
  auto done = decrypt_csv_file(**key, c.input_file_path, c.output_file_path, layout, progress, 1, 1);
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
                                                                          const ConfigLoader& load,
                                                                          const DecryptProgressSink& progress) {
  const std::uint64_t n = c.files.size();
  telemetry::debug_log([&] { return "\U0001F513 Starting batch CSV decryption (" + std::to_string(n) + " files)"; });
  telemetry::debug_log([&] { return "\U0001F4CA Columns to decrypt: " + join_names(c.columns_to_decrypt); });
  DecryptLayout layout{decrypt_delimiter(c.delimiter), c.has_headers, c.columns_to_decrypt};
  auto keys = setup_decryption_keys(key_request(c), load);
  if (!keys) return std::unexpected("Failed to setup decryption: " + keys.error());
  records::DecryptBatchResult out;
  out.total_files = n;
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto& f = c.files[i];
    records::DecryptFileResult entry{f.input_file_path, f.output_file_path, false, 0, std::nullopt};
    std::error_code ec;
    if (!fs::exists(f.input_file_path, ec)) {
      entry.error = "Input file not found";
    } else if (auto refused = decrypt_input_refusal(f.input_file_path, f.output_file_path)) {
      entry.error = *refused;
    } else if (auto key = select_file_data_key(*keys, f.input_file_path, layout); !key) {
      telemetry::debug_log([&] { return "\u274C No usable key for " + f.input_file_path + ": " + key.error(); });
      entry.error = key.error();
    } else if (auto done = decrypt_csv_file(**key, f.input_file_path, f.output_file_path, layout, progress, i + 1, n);
               !done) {
      telemetry::debug_log([&] { return "\u274C Failed to decrypt " + f.input_file_path + ": " + done.error(); });
      entry.error = done.error();
    } else {
      entry.total_rows_processed = done->rows_written;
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

}  // namespace kv::protect
