// How a custom T-SQL query is placed inside the statements that read it (the preview's TOP, the
// count, the export's select and its count), each of which holds the query as a derived table.
// SQL Server reads no common table expression inside a derived table, no ORDER BY there without
// TOP, OFFSET or FOR XML (error 1033), and no OPTION clause anywhere but at the end of the
// statement, so a query's own WITH clause goes in front of the statement, its OPTION clause after
// it, and an ORDER BY the server would refuse is kept where the rows' order matters (made legal by
// OFFSET 0 ROWS) and left out of a count. Pure; any thread.
#pragma once

#include <string_view>

#include "database/source_wording.h"

namespace kv::database {

// `statement` holds `query` (a query the check accepted, as it is sent) at its `query_at`;
// `ordered`: the statement gives the rows, whose order matters (a count's does not). A statement
// without the query, or a query this cannot take apart, is answered as it is.
PlacedStatement place_sqlserver_query(const PlacedStatement& statement, std::string_view query, bool ordered);

}  // namespace kv::database
