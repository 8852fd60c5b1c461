#include "sources/workbook/string_pool.h"

#include <algorithm>
#include <atomic>

namespace kv::workbook {
namespace {
std::atomic<std::uint64_t> g_limit{StringPool::kMaxBytes};
}  // namespace

void StringPool::limit_for_tests(std::uint64_t bytes) { g_limit.store(std::min(bytes, kMaxBytes)); }

void StringPool::expect(std::uint64_t bytes) {
  blob_.reserve(static_cast<std::size_t>(std::min(bytes, g_limit.load())));
}

bool StringPool::add(std::string_view s) {
  const std::uint64_t after = blob_.size() + s.size() + 4 * (ends_.size() + 1);
  if (after > g_limit.load()) return false;
  if (blob_.size() + s.size() > blob_.capacity())  // grow at most to the bound
    blob_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        g_limit.load(), std::max<std::uint64_t>(blob_.capacity() * 2, blob_.size() + s.size()))));
  blob_.append(s);
  ends_.push_back(static_cast<std::uint32_t>(blob_.size()));
  return true;
}

std::string StringPool::too_large() {
  return "the shared strings take more than " + std::to_string(g_limit.load() >> 20) +
         " MiB, more than one workbook may hold in memory; open the workbook in a spreadsheet program, save the "
         "sheet as CSV and add the CSV file instead";
}

}  // namespace kv::workbook
