/*
 * Hands out a part's inflated bytes as UTF-8. A call to read() drains out_ from out_at_ and asks
 * fill() for more once it is empty; fill() inflates one piece into raw_, settles the form from the
 * first bytes and decodes what is complete into out_. Bytes of a code unit or pair cut by the
 * piece's end stay in raw_ for the next round. Once the form is UTF-8 and out_ is drained, read()
 * goes to the inflater directly.
 */
#include "sources/workbook/xml_bytes.h"

#include <algorithm>
#include <cstring>

#include "core/utf8.h"

namespace kv::workbook {

std::expected<void, std::string> XmlPartReader::fill() {
  constexpr std::size_t kPiece = 64 * 1024;
  char buf[kPiece];
  // One more piece; the first bytes decide the form, so those are read up to four.
  do {
    if (end_) break;
    auto n = in_.read(buf, kPiece);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) end_ = true;
    raw_.append(buf, *n);
  } while (form_ == Form::Unknown && raw_.size() < 4);
  if (form_ == Form::Unknown) {
    const std::string_view head(raw_);
    if (head.starts_with("\xFF\xFE"))
      form_ = Form::Utf16Le, raw_.erase(0, 2);
    else if (head.starts_with("\xFE\xFF"))
      form_ = Form::Utf16Be, raw_.erase(0, 2);
    else if (head.starts_with(std::string_view("<\0?\0", 4)))
      form_ = Form::Utf16Le;
    else if (head.starts_with(std::string_view("\0<\0?", 4)))
      form_ = Form::Utf16Be;
    else
      form_ = Form::Utf8;
  }
  if (form_ == Form::Utf8) {
    out_.swap(raw_);
    raw_.clear();
    out_at_ = 0;
    return {};
  }
  const bool le = form_ == Form::Utf16Le;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(raw_[i]), b = static_cast<unsigned char>(raw_[i + 1]);
    return le ? (a | (b << 8)) : ((a << 8) | b);
  };
  out_.clear();
  out_at_ = 0;
  std::size_t i = 0;
  while (raw_.size() - i >= 2) {
    const std::uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (raw_.size() - i < 4) {
        if (!end_) break;  // its partner comes with the next piece
        out_ += '\xFF';
        i += 2;
        continue;
      }
      const std::uint32_t v = unit(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        utf8::append(out_, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 4;
      } else {
        // Only the first unit is passed over, so the one after it is decoded in its own right.
        out_ += '\xFF';
        i += 2;
      }
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF)
      out_ += '\xFF';
    else
      utf8::append(out_, u);
    i += 2;
  }
  // At most three bytes stay: a high surrogate and half of the next unit.
  raw_.erase(0, i);
  if (end_ && !raw_.empty()) {
    out_ += '\xFF';  // an odd last byte
    raw_.clear();
  }
  return {};
}

std::expected<std::size_t, std::string> XmlPartReader::read(char* out, std::size_t cap) {
  // UTF-8 goes straight through once the bytes that told its form are handed out.
  if (form_ == Form::Utf8 && out_at_ == out_.size()) return in_.read(out, cap);
  // A fill may decode nothing, as when a piece ends inside a code unit, so this repeats until
  // there is output or the end. Returning 0 sooner would tell the caller the part is over.
  while (out_at_ == out_.size()) {
    if (end_ && raw_.empty()) return 0;
    if (auto f = fill(); !f) return std::unexpected(f.error());
  }
  const std::size_t n = std::min(cap, out_.size() - out_at_);
  std::memcpy(out, out_.data() + out_at_, n);
  out_at_ += n;
  return n;
}

}  // namespace kv::workbook
