// CSV reading and text decoding: whole-text decoding, the streaming decoders of each encoding,
// delimiter detection, structure validation, the CSV reader over memory and over a stream that
// hands its bytes out in small pieces, and the blocks of the one CSV reader (straight off the
// stream, and as blocks parsed out of order and mended in order), which must give exactly what one
// reader gives: a difference stops the run.
#include <algorithm>

#include "fuzz/fuzz_target.h"
#include "sources/csv/csv_block_reader.h"
#include "sources/csv/csv_reader.h"
#include "sources/csv/csv_validation.h"
#include "sources/text_decoding.h"
#include "support/csv_block_order.h"

using namespace kv::sources;

namespace {

class Pieces : public ByteReader {
 public:
  Pieces(std::string_view s, std::size_t step) : s_(s), step_(step) {}
  std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) override {
    std::size_t n = std::min({cap, step_, s_.size() - pos_});
    std::copy_n(s_.data() + pos_, n, dst);
    pos_ += n;
    return n;
  }

 private:
  std::string_view s_;
  std::size_t step_, pos_ = 0;
};

void read_all(CsvReader& r, bool keep) {
  CsvRecord rec;
  for (int i = 0; i < 100'000; ++i) {
    auto got = keep ? r.read_record(rec) : r.skip_record();
    if (!got || !*got) return;
  }
}

// The header (or first record) and the records, and the error that ended them.
struct Read {
  std::vector<std::vector<std::string>> records;
  std::string error;
  bool operator==(const Read&) const = default;
};

std::vector<std::string> texts(const CsvFields& f) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < f.size(); ++i) out.emplace_back(f[i]);
  return out;
}

Read one_reader(std::string_view text, const CsvOptions& options) {
  Read out;
  CsvReader r(std::make_unique<Pieces>(text, 7), options);
  if (options.has_headers) {
    auto h = r.headers();
    if (!h) return out.error = h.error(), out;
    out.records.push_back((*h)->texts());
  }
  CsvRecord rec;
  for (;;) {
    auto got = r.read_record(rec);
    if (!got) return out.error = got.error(), out;
    if (!*got) return out;
    out.records.push_back(rec.texts());
  }
}

// `window` blocks read, decoded last first, then settled in order.
Read in_blocks(std::string_view text, const CsvOptions& options, CsvBlockReader::Mode mode, std::size_t size,
               std::size_t window) {
  Read out;
  CsvBlockReader reader(std::make_unique<Pieces>(text, 5), options, mode, size);
  if (options.has_headers) {
    auto h = reader.headers();
    if (!h) return out.error = h.error(), out;
    out.records.push_back((*h)->texts());
  }
  auto failed = kv::test::read_blocks_out_of_order(reader, size, window, [&](const CsvRecordBlock& b) {
    for (std::size_t r = 0; r < b.count(); ++r) out.records.push_back(texts(b.fields(r)));
  });
  if (failed) out.error = *failed;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const char delimiter = static_cast<char>(data[0]);
  const std::string_view input = kv::fuzz::bytes(data + 1, size - 1);

  DecodedText text = decode_text(input);
  for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf16Le, TextEncoding::Utf16Be, TextEncoding::Windows1252}) {
    StreamDecoder d(e);
    std::string out;
    for (std::size_t i = 0; i < input.size(); i += 7) d.decode(input.substr(i, 7), out);
    d.finish(out);
  }
  detect_csv_delimiter(text.text);
  {
    CsvReader checked(text.text, CsvOptions{.delimiter = delimiter, .has_headers = true, .source_name = "fuzz.csv"});
    (void)check_csv_structure(checked);
  }

  CsvOptions options{.delimiter = delimiter,
                     .has_headers = (data[0] & 1) != 0,
                     .trim_fields = (data[0] & 2) != 0,
                     .buffer_size = 16,
                     .max_record_bytes = 4096,
                     .source_name = "fuzz.csv"};
  CsvReader in_memory(text.text, options);
  (void)in_memory.headers();
  read_all(in_memory, true);
  CsvReader streamed(std::make_unique<Pieces>(text.text, 1 + data[0] % 13), options);
  read_all(streamed, false);

  // The one reader in blocks gives what one reader gives.
  const Read expected = one_reader(text.text, options);
  const std::size_t block = 1 + data[0] % 29, window = 1 + data[0] % 4;
  if (in_blocks(text.text, options, CsvBlockReader::Mode::Stream, block, window) != expected) __builtin_trap();
  if (in_blocks(text.text, options, CsvBlockReader::Mode::Split, block, window) != expected) __builtin_trap();
  return 0;
}
