// Reads a CSV block reader as the export's pipeline may: `window` blocks read in order, decoded
// last first (as the pool's threads may), then settled and handed on in order. For the tests and
// the fuzz target of the one CSV reader; header-only, one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sources/csv/csv_block_reader.h"

namespace kv::test {

// `each(block)` sees every settled block in order. The answer is the failure that ended the
// records (a block's or the reader's), or none at their end.
template <class Each>
std::optional<std::string> read_blocks_out_of_order(sources::CsvBlockReader& reader, std::size_t max_records,
                                                    std::size_t window, Each each) {
  std::vector<sources::CsvRecordBlock> blocks(window);
  for (bool more = true; more;) {
    std::size_t n = 0;
    for (; n < window; ++n) {
      auto got = reader.read(blocks[n], max_records);
      if (!got) return "reader: " + got.error();
      if (!*got) {
        more = false;
        break;
      }
    }
    for (std::size_t i = n; i-- > 0;) reader.decode(blocks[i]);
    for (std::size_t i = 0; i < n; ++i) {
      reader.settle(blocks[i]);
      each(blocks[i]);
      if (blocks[i].failure) return blocks[i].failure;
    }
  }
  return std::nullopt;
}

}  // namespace kv::test
