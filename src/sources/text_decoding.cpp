/*
 * Decides a source's encoding from its leading marks or, without one, from whether its bytes are
 * well-formed UTF-8, and turns it into UTF-8 text. Opening a file notes its size and time, reads
 * five bytes, scans an unmarked file in parallel ranges, settles the plan and seeks past the
 * marks, in that order. Reads then pull raw blocks through a stateful decoder into a pending
 * buffer, or go straight to the caller where the bytes need no change. The in-memory path uses the
 * same planner and decoder.
 */
#include "sources/text_decoding.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/byte_scan.h"
#include "core/utf8.h"
#include "parallel/pool.h"
#include "sources/csv_record_tally.h"

namespace kv::sources {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// windows-1252 bytes 0x80..0x9F; every other byte maps to the code point of its value.
constexpr std::array<char32_t, 32> k1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The UTF-8 form of each windows-1252 byte, worked out once so that decoding only copies. No code
// point here is above U+2122, so at most three bytes follow the length: 0x80 maps to U+20AC and is
// held as 3, E2, 82, AC.
struct Table1252 {
  std::array<std::array<char, 4>, 256> bytes{};  // [0] = length
  Table1252() {
    for (int b = 0; b < 256; ++b) {
      char32_t c = (b >= 0x80 && b < 0xA0) ? k1252High[b - 0x80] : static_cast<char32_t>(b);
      std::string s;
      utf8::append(s, c);
      bytes[b][0] = static_cast<char>(s.size());
      for (std::size_t i = 0; i < s.size(); ++i) bytes[b][i + 1] = s[i];
    }
  }
};
const Table1252& table1252() {
  static const Table1252 t;
  return t;
}

// Length of the leading run of bytes below 0x80. The wide steps stop at a block with a high bit in
// it without saying where; the byte loop at the end finds the exact place, so the result is the
// same with or without SSE2.
std::size_t ascii_run(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(v)) break;
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::string_view encoding_name(TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8:
      return "UTF-8";
    case TextEncoding::Utf16Le:
      return "UTF-16LE";
    case TextEncoding::Utf16Be:
      return "UTF-16BE";
    case TextEncoding::Windows1252:
      return "windows-1252";
  }
  return "UTF-8";
}

// Between calls the members hold a half-read character, so one split over two inputs comes out
// whole. Output is appended to what `out` already has.
void StreamDecoder::decode(std::string_view in, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  switch (enc_) {
    case TextEncoding::Windows1252: {
      const auto& t = table1252();
      out.reserve(out.size() + n);
      for (std::size_t i = 0; i < n;) {
        std::size_t run = ascii_run(p + i, n - i);
        out.append(reinterpret_cast<const char*>(p + i), run);
        i += run;
        if (i < n) {
          const auto& e = t.bytes[p[i]];
          out.append(e.data() + 1, static_cast<std::size_t>(e[0]));
          ++i;
        }
      }
      return;
    }
    case TextEncoding::Utf8: {
      out.reserve(out.size() + n);
      std::size_t i = 0;
      while (i < n) {
        if (needed_ == 0) {
          std::size_t run = ascii_run(p + i, n - i);
          out.append(reinterpret_cast<const char*>(p + i), run);
          i += run;
          if (i >= n) break;
          unsigned b = p[i++];
          if (b >= 0xC2 && b <= 0xDF) {
            needed_ = 1;
            cp_ = b & 0x1F;
          } else if (b >= 0xE0 && b <= 0xEF) {
            // The narrowed bounds hold for the next byte alone. They refuse overlong forms after
            // E0 and F0, surrogates after ED and values above U+10FFFF after F4: ED A0 80, which
            // would be U+D800, fails at A0 and gives three replacements.
            if (b == 0xE0) lower_ = 0xA0;
            if (b == 0xED) upper_ = 0x9F;
            needed_ = 2;
            cp_ = b & 0x0F;
          } else if (b >= 0xF0 && b <= 0xF4) {
            if (b == 0xF0) lower_ = 0x90;
            if (b == 0xF4) upper_ = 0x8F;
            needed_ = 3;
            cp_ = b & 0x07;
          } else {
            utf8::append(out, kReplacement);
          }
          continue;
        }
        unsigned b = p[i];
        // In E2 82 41 the 41 is out of bounds, so the two bytes before it become one U+FFFD and
        // the 41 then comes out as "A".
        if (b < lower_ || b > upper_) {
          // The byte is not consumed: it starts over after the replacement.
          cp_ = 0;
          needed_ = seen_ = 0;
          lower_ = 0x80;
          upper_ = 0xBF;
          utf8::append(out, kReplacement);
          continue;
        }
        ++i;
        lower_ = 0x80;
        upper_ = 0xBF;
        // Each continuation byte brings six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp_ = (cp_ << 6) | (b & 0x3F);
        if (++seen_ == needed_) {
          utf8::append(out, cp_);
          cp_ = 0;
          needed_ = seen_ = 0;
        }
      }
      return;
    }
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
      const bool le = enc_ == TextEncoding::Utf16Le;
      out.reserve(out.size() + n);
      for (std::size_t i = 0; i < n; ++i) {
        unsigned b = p[i];
        // -1 means that no byte is held. The first byte of a unit waits here, so an input of odd
        // length is completed by the next call.
        if (lead_byte_ < 0) {
          lead_byte_ = static_cast<int>(b);
          continue;
        }
        unsigned unit =
            le ? (b << 8) | static_cast<unsigned>(lead_byte_) : (static_cast<unsigned>(lead_byte_) << 8) | b;
        lead_byte_ = -1;
        if (lead_surrogate_ >= 0) {
          unsigned lead = static_cast<unsigned>(lead_surrogate_);
          lead_surrogate_ = -1;
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            utf8::append(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
            continue;
          }
          // The held surrogate had no partner. The unit at hand is still looked at below, for it
          // may be a character or start a pair itself.
          utf8::append(out, kReplacement);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          lead_surrogate_ = static_cast<int>(unit);
          continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          utf8::append(out, kReplacement);
          continue;
        }
        utf8::append(out, unit);
      }
      return;
    }
  }
}

// Call it after the last input, or a cut-off character would vanish. It adds one U+FFFD even when
// both a surrogate and an odd byte are held, and puts the state back to its start.
void StreamDecoder::finish(std::string& out) {
  if (enc_ == TextEncoding::Utf8 && needed_ != 0) {
    needed_ = seen_ = 0;
    cp_ = 0;
    lower_ = 0x80;
    upper_ = 0xBF;
    utf8::append(out, kReplacement);
  }
  if ((enc_ == TextEncoding::Utf16Le || enc_ == TextEncoding::Utf16Be) && (lead_byte_ >= 0 || lead_surrogate_ >= 0)) {
    lead_byte_ = lead_surrogate_ = -1;
    utf8::append(out, kReplacement);
  }
}

// Follows the decoder's UTF-8 rules but builds no code points and counts `needed_` down. The first
// bad byte settles the result: later input is ignored. A sequence still open is no failure here;
// only `finish` counts it as one.
void Utf8Validator::feed(std::string_view in) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (ok_ && i < n) {
    if (needed_ == 0) {
      i += ascii_run(p + i, n - i);
      if (i >= n) break;
      unsigned b = p[i++];
      if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower_ = 0xA0;
        if (b == 0xED) upper_ = 0x9F;
        needed_ = 2;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower_ = 0x90;
        if (b == 0xF4) upper_ = 0x8F;
        needed_ = 3;
      } else {
        ok_ = false;
      }
      continue;
    }
    unsigned b = p[i++];
    if (b < lower_ || b > upper_) {
      ok_ = false;
      break;
    }
    lower_ = 0x80;
    upper_ = 0xBF;
    --needed_;
  }
}

std::string decode_all(TextEncoding e, std::string_view bytes) {
  StreamDecoder d(e);
  std::string out;
  d.decode(bytes, out);
  d.finish(out);
  return out;
}

namespace {}  // namespace

// Marks come first; `valid_utf8` counts only where there is none, so callers may pass either value
// for a marked file.
EncodingPlan plan_encoding(std::string_view head, bool valid_utf8) {
  using namespace std::literals;
  if (head.size() >= 3 && head.starts_with("\xEF\xBB\xBF"sv)) return {TextEncoding::Utf8, 3, "UTF-8"};
  // The label keeps the first mark's name even when the second sets the encoding: FF FE EF BB BF
  // is decoded as UTF-8 after 5 dropped bytes but labelled UTF-16LE. This longest case is why five
  // bytes of head are enough.
  auto utf16 = [&](TextEncoding e, std::string label) {
    // What follows the mark is sniffed once more: a second mark is dropped and its encoding wins.
    std::string_view rest = head.substr(2);
    if (rest.size() >= 3 && rest.starts_with("\xEF\xBB\xBF"sv)) return EncodingPlan{TextEncoding::Utf8, 5, label};
    if (rest.size() >= 2 && rest.starts_with("\xFF\xFE"sv)) return EncodingPlan{TextEncoding::Utf16Le, 4, label};
    if (rest.size() >= 2 && rest.starts_with("\xFE\xFF"sv)) return EncodingPlan{TextEncoding::Utf16Be, 4, label};
    return EncodingPlan{e, 2, label};
  };
  if (head.size() >= 2 && head.starts_with("\xFF\xFE"sv)) return utf16(TextEncoding::Utf16Le, "UTF-16LE");
  if (head.size() >= 2 && head.starts_with("\xFE\xFF"sv)) return utf16(TextEncoding::Utf16Be, "UTF-16BE");
  if (valid_utf8) return {TextEncoding::Utf8, 0, "UTF-8"};
  return {TextEncoding::Windows1252, 0, "windows-1252 (detected)"};
}

DecodedText decode_text(std::string_view bytes) {
  bool has_mark = bytes.size() >= 2 && (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ||
                                        (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")));
  // With a mark the UTF-8 check would decide nothing and is skipped. `valid` is then false, which
  // sends marked text through the decoder and leaves the plain copy to unmarked, well-formed
  // input.
  bool valid = !has_mark && utf8::valid(bytes);
  EncodingPlan plan = plan_encoding(bytes.substr(0, 5), valid);
  DecodedText out;
  out.encoding = plan.label;
  if (valid)
    out.text.assign(bytes);
  else
    out.text = decode_all(plan.encoding, bytes.substr(plan.skip));
  return out;
}

namespace {

// A regular file only: a pipe would block the reader, a device would feed it without end.
std::expected<std::unique_ptr<env::ReadableFile>, std::string> open_read(env::Env& env,
                                                                         const std::filesystem::path& path) {
  auto file = env::open_input(env, path);
  if (!file) return std::unexpected(file.error().text);
  return std::move(*file);
}

// Fills `dst` unless the file ends first.
std::expected<std::size_t, std::string> read_full(env::ReadableFile& file, char* dst, std::size_t cap) {
  std::size_t got = 0;
  while (got < cap) {
    auto n = file.read(dst + got, cap - got);
    if (!n) return std::unexpected(n.error().text());
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

}  // namespace

// The file must already stand at `plan.skip`. `plan_` is declared before `read_`, `passthrough_`
// and `decoder_`, so they are set from it and not from the argument it was moved out of; changing
// the order of the members would break this.
TranscodingReader::TranscodingReader(std::unique_ptr<env::ReadableFile> file, EncodingPlan plan, Opened opened)
    : file_(std::move(file)),
      plan_(std::move(plan)),
      opened_(std::move(opened)),
      read_(plan_.skip),
      passthrough_(plan_.encoding == TextEncoding::Utf8 && plan_.skip == 0),
      decoder_(plan_.encoding) {}

std::expected<std::size_t, std::string> TranscodingReader::read_file(char* dst, std::size_t cap) {
  auto n = file_->read(dst, cap);
  if (!n) return std::unexpected(n.error().text());
  read_ += *n;
  if (*n > 0 || cap == 0) return *n;
  auto st = file_->stat();
  if (!st) return std::unexpected(st.error().text());
  // `read_` counts the skipped marks too: a 100-byte file with a 3-byte mark must have given 97
  // bytes here. The times catch a rewrite that keeps the length.
  if (read_ != opened_.size || st->size != opened_.size || st->mtime_sec != opened_.mtime_sec ||
      st->mtime_nsec != opened_.mtime_nsec)
    return std::unexpected(opened_.name + " changed while it was being read");
  return *n;
}

TranscodingReader::~TranscodingReader() = default;

std::expected<std::size_t, std::string> TranscodingReader::read(char* dst, std::size_t cap) {
  if (cap == 0) return 0;
  // Well-formed UTF-8 without a mark is its own decoding: read straight into the caller's buffer.
  if (passthrough_) return read_file(dst, cap);
  // One block may decode to nothing, such as a lone first byte of a UTF-16 unit, and returning 0
  // would mean the end, so blocks are read until there is text or the file ends.
  while (pending_pos_ == pending_.size()) {
    if (eof_) return 0;
    pending_.clear();
    pending_pos_ = 0;
    char raw[8192];
    auto n = read_file(raw, sizeof raw);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      // Set only once `read_file` has found the file unchanged. `finish` may still add a last
      // U+FFFD, which is handed out before a later call returns 0.
      eof_ = true;
      decoder_.finish(pending_);
    } else {
      decoder_.decode(std::string_view(raw, *n), pending_);
    }
  }
  // Decoding can lengthen the text (0x80 in windows-1252 becomes three bytes), so what does not
  // fit in `dst` stays pending for later calls.
  std::size_t k = std::min(cap, pending_.size() - pending_pos_);
  std::memcpy(dst, pending_.data() + pending_pos_, k);
  pending_pos_ += k;
  return k;
}

namespace {

// Reads exactly `cap` bytes at `offset` unless the file ends first.
std::expected<std::size_t, std::string> pread_full(env::ReadableFile& file, char* dst, std::size_t cap,
                                                   std::uint64_t offset) {
  auto n = file.read_at(offset, dst, cap);
  if (!n) return std::unexpected(n.error().text());
  return *n;
}

// What the pass over an unmarked file finds, merged from its ranges.
struct Utf8Scan {
  bool valid = true;
  RawLineFeeds feeds;
};

// Ranges of the file checked apart; each starts on a byte that is not a UTF-8 continuation byte,
// so in a well-formed file no sequence crosses from one range into the next.
constexpr std::uint64_t kScanRangeBytes = std::uint64_t{8} << 20;
// Each range is read in pieces small enough to stay in the processor's cache between the copy out
// of the system, the UTF-8 check and the line-feed count: each piece crosses the memory bus once.
constexpr std::size_t kScanReadBytes = std::size_t{256} << 10;

bool continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Whether the file is well-formed UTF-8, and its line feeds, read in ranges on up to `threads`
// threads of the CPU pool (0: its own count). With `all_feeds`, every byte is read even once the
// file is known not to be UTF-8.
std::expected<Utf8Scan, std::string> scan_utf8_and_line_feeds(env::ReadableFile& file, unsigned threads, bool all_feeds,
                                                              std::uint64_t range_bytes) {
  if (range_bytes == 0) range_bytes = kScanRangeBytes;
  auto st = file.stat();
  if (!st) return std::unexpected(st.error().text());
  const std::uint64_t size = st->size;
  // Range starts, moved past continuation bytes (at most three: a fourth makes the file invalid).
  std::vector<std::uint64_t> starts{0};
  bool valid = true;
  // With ranges of 8 bytes and E2 82 AC at offsets 7 to 9, the cut at 8 moves on by two and the
  // next range starts at 10.
  for (std::uint64_t at = range_bytes; at < size; at += range_bytes) {
    unsigned char b[4];
    auto n = pread_full(file, reinterpret_cast<char*>(b), 4, at);
    if (!n) return std::unexpected(n.error());
    std::size_t k = 0;
    while (k < *n && k < 3 && continuation(b[k])) ++k;
    if (k < *n && continuation(b[k])) valid = false;
    // Starts must rise strictly and stay inside the file. Very small ranges can move two cuts to
    // the same place; only the first is kept.
    if (at + k > starts.back() && at + k < size) starts.push_back(at + k);
  }
  // The closing bound: range r runs from `starts[r]` up to `starts[r + 1]`. An empty file gets one
  // empty range, which is valid.
  starts.push_back(size);
  const std::size_t ranges = starts.size() - 1;
  struct Part {
    bool valid = true;
    std::uint64_t feeds = 0;
    CsvRecordTally records;
    std::string error;
  };
  std::vector<Part> parts(ranges);
  // Only a hint that lets other ranges stop early, so relaxed order is enough: the verdict comes
  // from `valid` and the parts, each written by its own range alone.
  std::atomic<bool> invalid{!valid};
  auto work = [&](std::size_t r) {
    const auto buf = std::make_unique_for_overwrite<char[]>(kScanReadBytes);
    Part& part = parts[r];
    // Where a record starts depends on the byte before the range, which belongs to another range
    // and is read apart; the first range has none.
    if (all_feeds && r > 0) {
      // A range that starts after a line break starts where a record may.
      char before = 0;
      if (auto n = pread_full(file, &before, 1, starts[r] - 1); !n) {
        part.error = n.error();
        return;
      }
      part.records = CsvRecordTally(before == '\n' || before == '\r');
    }
    Utf8Validator v;
    for (std::uint64_t at = starts[r]; at < starts[r + 1];) {
      if (!all_feeds && invalid.load(std::memory_order_relaxed)) break;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kScanReadBytes, starts[r + 1] - at));
      auto n = pread_full(file, buf.get(), want, at);
      if (!n) {
        part.error = n.error();
        break;
      }
      if (*n == 0) break;
      const std::string_view chunk(buf.get(), *n);
      if (!v.failed()) v.feed(chunk);
      if (v.failed()) invalid.store(true, std::memory_order_relaxed);
      part.feeds += bytes::count_byte(chunk, '\n');
      if (all_feeds) part.records.feed(chunk);
      at += *n;
    }
    // A sequence still open at the end of a range is malformed: the next range starts with a byte
    // that cannot continue it, or the file is already known to be invalid.
    part.valid = v.finish();
  };
  // The merge below needs every range finished by the time this returns, and `work` refers to
  // locals of this function.
  parallel::for_each_index(ranges, threads, work);
  Utf8Scan out;
  out.valid = valid;
  CsvRecordCount records;
  // Walked in file order, so that the record tallies join up as the bytes stand and the earliest
  // range with an error is the one reported.
  for (const Part& p : parts) {
    if (!p.error.empty()) return std::unexpected(p.error);
    out.valid = out.valid && p.valid;
    out.feeds.count += p.feeds;
    records.add(p.records);
  }
  out.feeds.records = records.records();
  out.feeds.any = size > 0;
  // An empty file has no last byte to read and keeps `ends_with_feed` at its default, true.
  if (size > 0) {
    char last = 0;
    auto n = pread_full(file, &last, 1, size - 1);
    if (!n) return std::unexpected(n.error());
    out.feeds.ends_with_feed = last == '\n';
  }
  return out;
}

}  // namespace

std::expected<std::unique_ptr<TranscodingReader>, std::string> open_transcoding_reader(
    const std::filesystem::path& path, env::Env& env, std::optional<RawLineFeeds>* line_feeds, unsigned threads,
    std::uint64_t range_bytes) {
  auto file = open_read(env, path);
  if (!file) return std::unexpected(file.error());
  // The file as it stands before anything is read: it must end so.
  auto st = (*file)->stat();
  if (!st) return std::unexpected(st.error().text());
  TranscodingReader::Opened opened{path.filename().string(), st->size, st->mtime_sec, st->mtime_nsec};
  char head[5];
  auto got = read_full(**file, head, sizeof head);
  if (!got) return std::unexpected(got.error());
  std::string_view head_view(head, *got);
  // With true passed in, UTF-8 with nothing to skip can only mean that there is no mark. A marked
  // file needs no scan and leaves `*line_feeds` untouched.
  EncodingPlan probe = plan_encoding(head_view, true);
  bool valid = true;
  if (probe.encoding == TextEncoding::Utf8 && probe.skip == 0) {
    // No mark: the whole file decides between UTF-8 and windows-1252, as it does in memory.
    auto scanned = scan_utf8_and_line_feeds(**file, threads, line_feeds != nullptr, range_bytes);
    if (!scanned) return std::unexpected(scanned.error());
    valid = scanned->valid;
    if (line_feeds) *line_feeds = scanned->feeds;
  }
  EncodingPlan plan = plan_encoding(head_view, valid);
  // Reading the head moved the file position, so it is set to just after the marks, where the
  // reader's own count of bytes begins.
  if (auto r = (*file)->seek(plan.skip); !r) return std::unexpected(r.error().text());
  // The constructor is private, out of reach of `std::make_unique`.
  return std::unique_ptr<TranscodingReader>(
      new TranscodingReader(std::move(*file), std::move(plan), std::move(opened)));
}

}  // namespace kv::sources
