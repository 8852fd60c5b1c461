/*
 * Stores a block's cells as one run of bytes with, for each cell, its kind and the offset where
 * its bytes end, and drains results through such blocks: read_all joins the fetched parts,
 * read_to_end drops them.
 */
#include "database/session.h"

namespace kv::database {

void RowBlock::reset(std::size_t columns) {
  columns_ = columns;
  bytes_.clear();
  kinds_.clear();
  ends_.clear();
}

Cell RowBlock::cell(std::size_t row, std::size_t column) const {
  const std::size_t i = row * columns_ + column;
  // A cell begins where the one before it ended: with ends 3, 3, 8, cell 1 is empty and cell 2
  // takes bytes 3 to 7.
  const std::size_t begin = i ? ends_[i - 1] : 0;
  return Cell{kinds_[i], std::string_view(bytes_).substr(begin, ends_[i] - begin)};
}

void RowBlock::append_rows(const RowBlock& from, std::size_t first, std::size_t count) {
  if (count == 0 || from.columns_ == 0) return;
  const std::size_t begin_cell = first * from.columns_, end_cell = begin_cell + count * from.columns_;
  const std::size_t begin_byte = begin_cell ? from.ends_[begin_cell - 1] : 0, end_byte = from.ends_[end_cell - 1];
  const std::size_t shift = bytes_.size();
  bytes_.append(from.bytes_, begin_byte, end_byte - begin_byte);
  kinds_.insert(kinds_.end(), from.kinds_.begin() + static_cast<std::ptrdiff_t>(begin_cell),
                from.kinds_.begin() + static_cast<std::ptrdiff_t>(end_cell));
  // Ends are rebased to this block's bytes: copying from byte 10 of the source behind 4 bytes held
  // here turns an end of 15 into 9.
  for (std::size_t i = begin_cell; i < end_cell; ++i) ends_.push_back(from.ends_[i] - begin_byte + shift);
}

std::expected<RowBlock, std::string> read_all(Rows& rows) {
  RowBlock all, part;
  all.reset(rows.columns().size());
  for (;;) {
    auto n = rows.fetch(part, 4096);
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) break;
    all.append_rows(part, 0, part.rows());
  }
  return all;
}

std::expected<void, std::string> read_to_end(Rows& rows) {
  RowBlock rest;
  for (;;) {
    auto n = rows.fetch(rest, 16);
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) return {};
  }
}

}  // namespace kv::database
