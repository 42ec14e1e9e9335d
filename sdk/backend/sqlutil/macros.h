// The macro table: named functions that turn a call such as $__timeFilter(ts) into query text,
// and the default table of time, grouping, interval, table and column macros. The default table
// is built once and read-only afterwards; any thread may use it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sdk/backend/sqlutil/query.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data::sqlutil {

// Expands one call: the query as it stands (RawSQL holds the current text) and the call's
// arguments, already trimmed.
using MacroFunc = std::function<errors::Result<std::string>(const Query& query, const std::vector<std::string>& args)>;

// Macro name (without the leading "$__") to its function.
using Macros = std::map<std::string, MacroFunc>;

// The wrapped cause of every wrong-number-of-arguments error: "unexpected number of arguments".
const errors::Error& ErrorBadArgumentCount();

// interval, interval_ms, timeFilter, timeFrom, timeTo, timeGroup, table and column.
const Macros& DefaultMacros();

}  // namespace vontra::sdk::data::sqlutil
