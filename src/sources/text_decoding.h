// Turning a source file's bytes into UTF-8 text. Four encodings are known (UTF-8, UTF-16LE,
// UTF-16BE, windows-1252), decoded byte-exactly as web browsers do; malformed input becomes
// U+FFFD and never fails. Files are read through one streaming reader, which decides a file's
// encoding from all of it and decodes a file of any size exactly as its bytes would be decoded
// in memory (`decode_text`).
// Decoders and readers are single-threaded objects; the functions may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "env/env.h"

namespace kv::sources {

enum class TextEncoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

// "UTF-8", "UTF-16LE", "UTF-16BE", "windows-1252".
std::string_view encoding_name(TextEncoding e);

// Incremental decoder of one encoding into UTF-8. `decode` may be fed any split of the input;
// `finish` flushes an incomplete sequence at the end as U+FFFD.
class StreamDecoder {
 public:
  explicit StreamDecoder(TextEncoding e) : enc_(e) {}
  void decode(std::string_view in, std::string& out);
  void finish(std::string& out);
  TextEncoding encoding() const { return enc_; }

 private:
  TextEncoding enc_;
  // UTF-8 state
  int needed_ = 0, seen_ = 0;
  char32_t cp_ = 0;
  unsigned lower_ = 0x80, upper_ = 0xBF;
  // UTF-16 state
  int lead_byte_ = -1;
  int lead_surrogate_ = -1;
};

// Incremental test that a byte stream is well-formed UTF-8.
class Utf8Validator {
 public:
  void feed(std::string_view in);
  bool finish() const { return ok_ && needed_ == 0; }
  bool failed() const { return !ok_; }

 private:
  bool ok_ = true;
  int needed_ = 0;
  unsigned lower_ = 0x80, upper_ = 0xBF;
};

// Decodes a whole byte string of one encoding (no byte-order-mark handling).
std::string decode_all(TextEncoding e, std::string_view bytes);

// How a file is to be decoded: the encoding, how many leading bytes (byte-order marks) to drop,
// and the label shown to the user.
struct EncodingPlan {
  TextEncoding encoding = TextEncoding::Utf8;
  std::size_t skip = 0;
  std::string label;
};
// `head` is at least the first five bytes of the file (or all of it); `valid_utf8` says whether
// the whole file is well-formed UTF-8.
EncodingPlan plan_encoding(std::string_view head, bool valid_utf8);

struct DecodedText {
  std::string text;
  std::string encoding;  // label
};

// The decision and decoding over bytes already in memory.
DecodedText decode_text(std::string_view bytes);

// A pull source of bytes: 0 at the end; the error is a message text.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) = 0;
};

// The line feeds of a file seen by the pass that decides its encoding. Only a file without a
// byte-order mark gets that pass; there the decoded text (UTF-8 or windows-1252) has one line
// feed for each 0x0A byte, and ends with one exactly when the file does.
struct RawLineFeeds {
  std::uint64_t count = 0;
  bool any = false;  // the file holds at least one byte
  bool ends_with_feed = true;
  // The records a CSV reader reads in the text (`CsvRecordTally`): the same for the file's bytes
  // as for the decoded text, whose quotes and line breaks are the bytes'.
  std::uint64_t records = 0;
};

// Streams a file as UTF-8, decoded with the plan that `decode_text` would choose for all of its
// bytes (a file without a byte-order mark is checked for UTF-8 in one pass first).
// The stream ends with a failure, "data.csv changed while it was being read", where the file
// did not end as it stood when it was opened (its size and modification time then): it was cut
// short, grew or was written over while it was read, so what was counted and decided before
// no longer holds.
class TranscodingReader : public ByteReader {
 public:
  ~TranscodingReader() override;
  std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) override;
  const EncodingPlan& plan() const { return plan_; }

 private:
  friend std::expected<std::unique_ptr<TranscodingReader>, std::string> open_transcoding_reader(
      const std::filesystem::path& path, env::Env& env, std::optional<RawLineFeeds>* line_feeds, unsigned threads,
      std::uint64_t range_bytes);
  struct Opened {
    std::string name;  // the file's name, for the failure
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0, mtime_nsec = 0;
  };
  TranscodingReader(std::unique_ptr<env::ReadableFile> file, EncodingPlan plan, Opened opened);
  // A read from the file; at its end, the failure when it did not end as it was opened.
  std::expected<std::size_t, std::string> read_file(char* dst, std::size_t cap);
  std::unique_ptr<env::ReadableFile> file_;
  EncodingPlan plan_;
  Opened opened_;
  std::uint64_t read_ = 0;  // the file's bytes read, from its start
  bool passthrough_;
  StreamDecoder decoder_;
  std::string pending_;
  std::size_t pending_pos_ = 0;
  bool eof_ = false;
};

// The file is read on `env`. `line_feeds`, when given, is set when the encoding pass read the whole file; the pass then
// goes on to the end of the file even where it has found the file is not UTF-8. The pass reads ranges of `range_bytes`
// (0: 8 MiB) on up to `threads` threads of the CPU pool (the calling thread among them; 0: as many as the process may
// use).
std::expected<std::unique_ptr<TranscodingReader>, std::string> open_transcoding_reader(
    const std::filesystem::path& path, env::Env& env, std::optional<RawLineFeeds>* line_feeds = nullptr,
    unsigned threads = 1, std::uint64_t range_bytes = 0);

}  // namespace kv::sources
