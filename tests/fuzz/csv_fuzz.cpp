// CSV reading and text decoding: whole-text decoding, the streaming decoders of each encoding,
// delimiter detection, structure validation, and the CSV reader over memory and over a stream
// that hands its bytes out in small pieces.
#include <algorithm>

#include "fuzz/fuzz_target.h"
#include "sources/csv_reader.h"
#include "sources/csv_validation.h"
#include "sources/text_decoding.h"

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
    csv_structure_fault(checked);
  }

  CsvOptions options{.delimiter = delimiter, .has_headers = (data[0] & 1) != 0, .trim_fields = (data[0] & 2) != 0,
                     .buffer_size = 16, .max_record_bytes = 4096, .source_name = "fuzz.csv"};
  CsvReader in_memory(text.text, options);
  (void)in_memory.headers();
  read_all(in_memory, true);
  CsvReader streamed(std::make_unique<Pieces>(text.text, 1 + data[0] % 13), options);
  read_all(streamed, false);
  return 0;
}
