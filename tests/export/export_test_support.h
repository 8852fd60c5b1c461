// Shared pieces of the export tests and benchmarks: key services that hand out fixed keys, an
// in-memory byte sink that can fail its Nth write, and a source of rows held in memory. Test
// threads only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_sink.h"
#include "export/export_engine.h"

namespace kv::exporter::fakes {

// An imported column of that name and type.
inline records::ColumnConfig col(std::string name, records::ColumnType type = records::ColumnType::String) {
  records::ColumnConfig c;
  c.name = std::move(name);
  c.should_import = true;
  c.column_type = type;
  return c;
}

// Key services that hand out `key` as the data key (wrapped as {1, 2, 3} under "key-1") and as
// both pseudonymiser keys. `cipher` false hands out a context without a cipher, so that sealing
// fails; `pseudonymiser_error` makes the pseudonymiser request fail with that text.
inline KeyServices fixed_keys(std::vector<std::uint8_t> key = std::vector<std::uint8_t>(32, 9), bool cipher = true,
                              std::optional<std::string> pseudonymiser_error = std::nullopt) {
  KeyServices k;
  k.setup_encryption =
      [key, cipher](const protect::ExportKeyRequest&) -> std::expected<protect::ExportEncryption, std::string> {
    protect::ExportEncryption e;
    if (cipher) e.context.cipher = std::make_shared<const crypto::CellCipher>(*crypto::new_aes256_cipher(key));
    e.context.key_id = "key-1";
    e.context.encrypted_data_key = {1, 2, 3};
    return e;
  };
  k.prepare_pseudonymiser =
      [key, pseudonymiser_error](
          const protect::PseudonymiserRequest&) -> std::expected<protect::Pseudonymiser, std::string> {
    if (pseudonymiser_error) return std::unexpected(*pseudonymiser_error);
    return protect::build_pseudonymiser(std::span<const std::uint8_t>(key), std::span<const std::uint8_t>(key));
  };
  return k;
}

class MemorySink final : public ByteSink {
 public:
  std::string bytes;
  int fail_write = 0;  // 1-based write to refuse; 0 never
  int writes = 0;
  std::expected<void, std::string> write(std::string_view b) override {
    if (++writes == fail_write) return std::unexpected(std::string("disk full"));
    bytes.append(b);
    return {};
  }
};

// Rows held in memory, read a record at a time; the records at `read_errors` fail to read and
// are passed over (counted as dropped).
class MemorySource final : public RowSource {
 public:
  MemorySource(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows,
               std::vector<std::size_t> read_errors = {})
      : headers_(std::move(headers)), rows_(std::move(rows)), errors_(std::move(read_errors)) {}
  std::span<const std::string> header_texts() const override { return headers_; }
  std::expected<bool, std::string> read(SourceBlock& block, std::size_t max_rows) override {
    SourceRows& b = block.rows;
    b.clear();
    if (b.rows.size() < max_rows) b.rows.resize(max_rows);
    while (b.count < max_rows && next_ < rows_.size()) {
      const std::size_t i = next_++;
      if (std::find(errors_.begin(), errors_.end(), i) != errors_.end()) {
        b.skipped.emplace_back(b.count, "bad record");
        continue;
      }
      b.rows[b.count++] = rows_[i];
    }
    return b.count > 0 || !b.skipped.empty();
  }

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::size_t> errors_;
  std::size_t next_ = 0;
};

}  // namespace kv::exporter::fakes
