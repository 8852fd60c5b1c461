// How a custom T-SQL query is placed inside the statements that read it (the preview's TOP, the
// count, the export's select and its count), each of which holds the query as a derived table.
// SQL Server reads no common table expression inside a derived table, no ORDER BY there without
// TOP, OFFSET or FOR XML (error 1033), and no OPTION clause anywhere but at the end of the
// statement, so a query's own WITH clause goes in front of the statement, its OPTION clause after
// it, and an ORDER BY the server would refuse is kept where the rows' order matters (made legal by
// OFFSET 0 ROWS) and left out of a count. Pure; any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "database/source_wording.h"

namespace kv::database {

// `statement` holds `query` (a query the check accepted, as it is sent) at its `query_at`;
// `ordered`: the statement gives the rows, whose order matters (a count's does not). SQL Server
// orders a statement's rows only by its outermost ORDER BY: where the rows' order matters, the
// query's own ORDER BY is also the whole statement's, each of its items (a position, or the name
// of one of the query's columns, with COLLATE, ASC or DESC) naming that column of the derived
// table (`columns`: the query's column names as the server described them; `by_position`: the
// statements name them c1, c2, ...). An item that is neither leaves the order inside the derived
// table alone. A statement without the query, or a query this cannot take apart, is answered as
// it is.
PlacedStatement place_sqlserver_query(const PlacedStatement& statement, std::string_view query, bool ordered,
                                      std::span<const std::string> columns, bool by_position);

// The query ends with its OPTION clause, where it has one: the clause goes after the whole
// statement that reads the query, so anything after it but comments (and the ';' that ends the
// query) would be a statement of its own there. The refusal names the first token after it.
std::expected<void, std::string> check_sqlserver_option_clause(std::string_view query);

}  // namespace kv::database
