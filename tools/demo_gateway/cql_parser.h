// The demo gateway's CQL parser: statement text to a typed Statement, without looking at any
// keyspace. A pure function over the text; any thread may call it.
#pragma once

#include <string_view>

#include "sdk/errors/result.h"
#include "tools/demo_gateway/cql_statement.h"

namespace vontra::tools::demo_gateway {

// Parses one statement (an optional semicolon may end it). Errors are errors::RpcStatus values
// with code 3, as the gateway answers a bad statement: syntax errors say where ("line 1:14 expected
// a name at input 'x'"), and what the gateway does not support is named.
sdk::errors::Result<Statement> ParseStatement(std::string_view cql);

}  // namespace vontra::tools::demo_gateway
