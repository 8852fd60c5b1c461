// Small list derivations of the log sink and the shipper: the next batch taken off the telemetry
// queue and the first fields of a record. Keep the input's order, keep no state and never fail;
// any thread (the queue's owner holds its lock).
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kv::telemetry {

template <class Record>
std::vector<Record> take_log_batch(std::deque<Record>& queue, std::size_t n) {
  n = std::min(n, queue.size());
  std::vector<Record> out(std::make_move_iterator(queue.begin()),
                          std::make_move_iterator(queue.begin() + static_cast<std::ptrdiff_t>(n)));
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}
// The first `n` fields in key byte order, each through `sanitize`; the rest are dropped unread.
std::vector<std::pair<std::string, std::string>> first_sanitised_fields(
    std::map<std::string, std::string> fields, std::size_t n,
    const std::function<std::pair<std::string, std::string>(std::string, std::string)>& sanitize);

}  // namespace kv::telemetry
