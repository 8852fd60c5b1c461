// Replies of the database commands and of the two row counts. Written compact, keys in declared
// order, every key present (null for a value not given). Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"

namespace kv::records {

// `success` starts false, so a reply that is returned before anything sets it reports a failure.
struct ConnectionTestResult {
  bool success = false;
  std::string message;
  std::optional<std::string> error_details;
  std::uint64_t connection_time_ms = 0;
};

// `schema` and `row_count` are separate optionals: an unknown estimate is none, not 0, which would
// read as an empty table.
struct TableInfo {
  std::string name;
  std::optional<std::string> schema;
  std::string table_type;
  std::optional<std::int64_t> row_count;  // the database's estimate
};

// An empty `tables` does not tell a failure from a database without tables; `success` does.
struct TableListResult {
  bool success = false;
  std::vector<TableInfo> tables;
  std::optional<std::string> error_details;
};

// The type is free text, unlike the ColumnType enumeration of an export, so a type name that has
// no counterpart there can still be carried.
struct ColumnInfo {
  std::string name;
  std::string type;  // the database's type name
  bool nullable = false;
};

struct QueryResult {
  std::vector<ColumnInfo> columns;
  // Rows are generic JSON objects because their keys depend on the query. Byte order puts "Zeta"
  // before "alpha" (0x5A before 0x61), so the key order of a row says nothing about the order of
  // `columns`; match values by name, not by position.
  std::vector<json::Value> rows;  // one object per row, keys in ascending byte order of the names
  // Kept apart from `rows`, so its value need not equal the number of rows carried here.
  std::uint64_t total_rows = 0;
  std::string query_used;
};

// `data` none means that there is no result at all, while a query that matched nothing can still
// give a QueryResult with its columns and an empty `rows`.
struct DatabasePreviewResult {
  bool success = false;
  std::optional<QueryResult> data;
  std::optional<std::string> error_details;
};

// A count of 0 is a real answer and differs from none. When the count is none, `cancelled` tells a
// stopped count from one that was not available.
struct RowCountResult {
  std::optional<std::uint64_t> count;  // none when cancelled or not available
  bool cancelled = false;
};

}  // namespace kv::records

// The keys are what the receiver of the reply looks up, and the tuple order is the order they are
// written in, so moving an entry changes the text.
template <>
struct kv::rec::RecordTraits<kv::records::ConnectionTestResult> {
  using R = kv::records::ConnectionTestResult;
  static constexpr std::string_view name = "ConnectionTestResult";
  static constexpr auto fields =
      std::make_tuple(req("success", &R::success), req("message", &R::message), opt("error_details", &R::error_details),
                      req("connection_time_ms", &R::connection_time_ms));
};
template <>
struct kv::rec::RecordTraits<kv::records::TableInfo> {
  using R = kv::records::TableInfo;
  static constexpr std::string_view name = "TableInfo";
  static constexpr auto fields = std::make_tuple(req("name", &R::name), opt("schema", &R::schema),
                                                 req("table_type", &R::table_type), opt("row_count", &R::row_count));
};
template <>
struct kv::rec::RecordTraits<kv::records::TableListResult> {
  using R = kv::records::TableListResult;
  static constexpr std::string_view name = "TableListResult";
  static constexpr auto fields =
      std::make_tuple(req("success", &R::success), req("tables", &R::tables), opt("error_details", &R::error_details));
};
template <>
struct kv::rec::RecordTraits<kv::records::ColumnInfo> {
  using R = kv::records::ColumnInfo;
  static constexpr std::string_view name = "ColumnInfo";
  static constexpr auto fields =
      std::make_tuple(req("name", &R::name), req("type", &R::type), req("nullable", &R::nullable));
};
// `columns` is written through the traits of ColumnInfo above, while `rows` holds JSON values that
// need no traits of their own.
template <>
struct kv::rec::RecordTraits<kv::records::QueryResult> {
  using R = kv::records::QueryResult;
  static constexpr std::string_view name = "QueryResult";
  static constexpr auto fields = std::make_tuple(req("columns", &R::columns), req("rows", &R::rows),
                                                 req("total_rows", &R::total_rows), req("query_used", &R::query_used));
};
template <>
struct kv::rec::RecordTraits<kv::records::DatabasePreviewResult> {
  using R = kv::records::DatabasePreviewResult;
  static constexpr std::string_view name = "DatabasePreviewResult";
  static constexpr auto fields =
      std::make_tuple(req("success", &R::success), opt("data", &R::data), opt("error_details", &R::error_details));
};
// A cancelled count is written as {"count":null,"cancelled":true}; a finished count of 12 as
// {"count":12,"cancelled":false}.
template <>
struct kv::rec::RecordTraits<kv::records::RowCountResult> {
  using R = kv::records::RowCountResult;
  static constexpr std::string_view name = "RowCountResult";
  static constexpr auto fields = std::make_tuple(opt("count", &R::count), req("cancelled", &R::cancelled));
};
