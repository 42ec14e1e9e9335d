// Macro interpolation: finds the macro calls ($__name or $__name(args...)) in a query's text and
// replaces them with their expansions. Stateless; any thread may call these functions at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/backend/sqlutil/macros.h"
#include "sdk/backend/sqlutil/query.h"
#include "sdk/errors/error.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data::sqlutil {

// Expands every macro call of query.RawSQL. `macros` is merged over the default table: an entry
// with a default's name replaces it. Longer names go first, so $__interval_ms is never mistaken for
// $__interval, and each call's text is replaced wherever it occurs.
//
// Input that would make the text grow without bound (nested calls that copy their arguments) stops
// with an error instead of exhausting memory.
errors::Result<std::string> Interpolate(const Query& query, const Macros& macros = {});

// One call found in the text: the whole call from the dollar sign through the closing parenthesis,
// and its arguments.
struct MacroMatch {
  std::string full;
  std::vector<std::string> args;
};

// The calls of macro `name`, left to right. A name only matches as a whole word ($__timeFilterX is
// no call of timeFilter); a call whose parentheses never close is an error.
errors::Result<std::vector<MacroMatch>> getMacroMatches(std::string_view text, std::string_view name);

struct ParsedArgs {
  std::vector<std::string> args;
  // Bytes of the input that the argument list took, 0 when there was none, negative when the
  // parentheses never close.
  std::ptrdiff_t consumed = 0;
};

// Splits the argument list that starts `rest` (the text just after a macro name) at its top-level
// commas; nested parentheses stay inside their argument, quotes mean nothing, and each argument is
// trimmed of white space. "()" is one empty argument.
ParsedArgs parseArgs(std::string_view rest);

}  // namespace vontra::sdk::data::sqlutil
