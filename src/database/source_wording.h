// How each command that reads a database words what it sends and what failed, per engine: one
// table (source_wording.cpp), so that a difference between two commands or two engines is a cell
// of it and not a branch in the code that reads the source. Pure data; any thread.
#pragma once

#include <string>
#include <string_view>

#include "database/session.h"

namespace kv::database {

// The commands that open a database source.
enum class SourceUse { ConnectionTest, TableList, Estimate, Preview, Count, ExportCsv, ExportNdjson };

// How a connect that failed in the client is worded; a failure the client words as a whole
// message stands alone in every use.
enum class ConnectText {
  AtTime,      // "Connection failed to {located} at {time}: {text}", "Connection timeout to {located} at {time}"
  Located,     // "Connection failed to {located}: {text, or "timeout expired"}"
  Plain,       // "Connection failed: {text, or "connection timed out"}"
  FileAtTime,  // "Failed to open SQLite database '{path}' at {time}: {text}"
  File,        // "Failed to open SQLite database '{path}': {text}"
  Unnamed,     // "Failed to open SQLite database: {text}"
};

// One engine's cells of a use. A statement shape is filled with {q} (the custom query), {t} (the
// quoted table), {list} (the select list), {w} (" WHERE …" or nothing), {n} (the row limit) and
// {select} (the use's select statement); an empty shape: the use sends no such statement.
struct EngineWording {
  ConnectText connect = ConnectText::AtTime;
  std::string_view query;           // over a custom query
  std::string_view filtered_query;  // over a custom query, when a filter gives a WHERE part
  std::string_view table;           // over a table
  std::string_view count_query, count_table;
  // The prefixes of failure texts: the statement failed while it was prepared or while it ran
  // (only SQLite tells the two apart), reading its rows failed, the count failed.
  std::string_view prepare_failed, run_failed, read_failed, count_failed;
  // Whether a count statement that gives no row, or a count that is not an integer, fails the
  // count (otherwise the count is 0).
  bool count_needs_row = false, count_needs_integer = false;
};

struct UseWording {
  EngineWording engines[4];           // by Engine
  std::string_view read_only_failed;  // the read-only transaction of a custom query could not begin
  bool calls = false;                 // statements go as calls of the statement procedure (SQL Server)
  bool sqlserver_guards = false;      // SQL Server's column guards run (select list, query columns)
  bool reads_cells = false;           // the rows' cells are read (PostgreSQL: the types read in text form are found)
  // The count is the command itself, on a connection of its own: its time limit covers the
  // connect, the server is told the limit, and a custom query runs read-only. Otherwise the count
  // serves another statement: connected first, then raced against the limit alone.
  bool count_alone = false;
};

const UseWording& use_wording(SourceUse use);
const EngineWording& engine_wording(SourceUse use, Engine engine);

// `shape` with its {name} fields replaced (each field once, in one pass: a value is never read as
// a shape).
struct ShapeValues {
  std::string_view q, t, list, w, n, select;
};
std::string fill_shape(std::string_view shape, const ShapeValues& values);

}  // namespace kv::database
