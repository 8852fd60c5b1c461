// The reader of PostgreSQL's stored trees (pg_node_tree text) and the check's walk of what it
// reads: any text is read to its end or refused, within its bounds, whatever its nesting.
#include <expected>
#include <string>

#include "database/postgres/postgres_analysed.h"
#include "database/postgres/postgres_node_text.h"
#include "fuzz/fuzz_target.h"

namespace {

// Holds what a reading asks of its visitor: a stack as deep as the text's nesting, and each
// member's classification asked for.
struct Walk {
  std::string open;
  std::string kind;
  std::size_t members = 0;
  std::expected<void, int> node(std::string_view k) {
    open += '{';
    kind = k;
    return {};
  }
  std::expected<void, int> member(std::string_view name) {
    if (kv::database::postgres_tree_member_use(kind, name) != kv::database::PostgresMemberUse::Unknown) ++members;
    return {};
  }
  std::expected<void, int> list() {
    open += '(';
    return {};
  }
  std::expected<void, int> end_list() {
    if (open.empty() || open.back() != '(') return std::unexpected(1);
    open.pop_back();
    return {};
  }
  std::expected<void, int> token(std::string_view) { return {}; }
  std::expected<void, int> end_node() {
    if (open.empty() || open.back() != '{') return std::unexpected(1);
    open.pop_back();
    return {};
  }
  int malformed() const { return 2; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kv::fuzz::bytes(data, size);
  Walk w;
  const auto read = kv::database::read_node_text<Walk, int>(text, w);
  // The reader's own balance agrees with the visitor's: a reading that ends well leaves nothing open.
  if (read && !w.open.empty()) std::abort();
  if (!read && read.error() == 1) std::abort();
  return 0;
}
