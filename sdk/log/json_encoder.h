// The JSON form of log values: compact, map keys in ascending byte order, and strings escaped so
// that the text is safe inside HTML ("<", ">", "&", U+2028 and U+2029 as \u escapes; bytes that
// are not UTF-8 become U+FFFD). Pure functions; any thread may call them.
#pragma once

#include <string>
#include <string_view>

#include "sdk/log/value.h"

namespace vontra::sdk::backend::log {

// Appends `s` as a JSON string.
void AppendJsonString(std::string& out, std::string_view s);

// Appends the JSON form of `value`. Returns false, leaving `out` in an unspecified state, when the
// value has none (a NaN or infinite number, or an error whose own form nests without end).
bool AppendJson(std::string& out, const Value& value);

// As AppendJson, but every value has a form: non-finite numbers become the strings "NaN", "+Inf"
// and "-Inf", and too deep a nesting "...".
void AppendJsonLenient(std::string& out, const Value& value);

}  // namespace vontra::sdk::backend::log
