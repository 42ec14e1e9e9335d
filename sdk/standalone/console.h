// What the standalone mode tells the developer at the terminal, outside the structured log: lines
// of the platform's standard logger on standard error ("2006/01/02 15:04:05 <message>" in local
// time) and plain text on standard output. Any thread may call them; each call writes at once.
#pragma once

#include <string_view>

#include "sdk/errors/error.h"

namespace vontra::sdk::standalone {

// One standard-logger line on standard error.
void StandardLog(std::string_view message);
// The line "Error: <message>" for a failure that only switches a mode off or skips a step.
void StandardLogError(const errors::Error& err);

// `text` as it is on standard output, flushed.
void WriteStdout(std::string_view text);

}  // namespace vontra::sdk::standalone
