// Quote: a text in double quotes with escapes, the form error messages use to show a value that
// may hold blanks or control characters exactly (the %q of a message format). Pure function; any
// thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace vontra::sdk::errors {

// `s` in double quotes with the escapes of a Go-style quoted string: \" \\ \a \b \f \n \r \t \v,
// \xHH for other control bytes and for bytes that are not UTF-8, \uHHHH for valid characters that
// do not print (C1 controls, line and paragraph separators, byte-order mark).
std::string Quote(std::string_view s);

}  // namespace vontra::sdk::errors
