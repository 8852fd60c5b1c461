// The records of CSV text as the CSV reader will read them, tallied piece by piece without parsing
// (for the row total an export or a decryption shows its progress against): a record starts at a
// byte that is no line break (CR, LF) after a line break outside quotes, or at the text's start,
// so blank lines are passed over and a line break inside a quoted field (a note of several lines)
// ends no record. Outside or inside quotes is told by the count of quotes before the line break,
// as the reader's blocks are cut; a quote inside an unquoted field (5'11") makes the tally wrong
// from there on, never the reading. One thread per tally.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::sources {

class CsvRecordTally {
 public:
  // `after_break`: the byte before the text is a line break, or the text starts the file.
  explicit CsvRecordTally(bool after_break = true) : after_break_(after_break) {}
  void feed(std::string_view text);
  // The record starts seen so far at an even (`odd` false) or odd count of quotes since the start
  // of what was fed: the records, where that start lay outside quotes (or inside, for `odd`).
  std::uint64_t starts(bool odd) const { return starts_[odd ? 1 : 0]; }
  // Whether what was fed holds an odd count of quotes.
  bool odd_quotes() const { return odd_; }

 private:
  std::uint64_t starts_[2] = {0, 0};
  bool odd_ = false;
  bool after_break_;
};

// Pieces of one text tallied apart (on several threads), in the text's order: the records of the
// whole text, whose start lies outside quotes.
class CsvRecordCount {
 public:
  void add(const CsvRecordTally& piece) {
    records_ += piece.starts(odd_);
    odd_ = odd_ != piece.odd_quotes();
  }
  std::uint64_t records() const { return records_; }

 private:
  std::uint64_t records_ = 0;
  bool odd_ = false;
};

}  // namespace kv::sources
