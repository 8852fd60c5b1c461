// The names of a custom T-SQL query as SQL Server reads them: a name of more than three parts
// (server.database.schema.object) reaches a linked server, and one with an empty part ("..",
// srv...t) leaves a part to the server's defaults; both are refused, as OPENQUERY and
// OPENDATASOURCE are, so that a query reads only the server it is sent to. Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kv::database {

std::expected<void, std::string> check_sqlserver_names(std::string_view query);

}  // namespace kv::database
