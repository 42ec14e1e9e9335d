// RunInfoMode: what the plugin does when started with -buildinfo or -version instead of by a host:
// print its build information and stop. Called from the entry's thread.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "sdk/errors/error.h"

namespace vontra::sdk::buildinfo {

// Parses `args` (after the program name) again. Neither option set: "build info mode not enabled".
// -version prints the version and a line feed on `out`; -buildinfo the build information as JSON
// and a line feed. Reading the build information fails with "get build info: %w".
errors::Error RunInfoMode(std::span<const std::string> args, std::FILE* out);

// "2006/01/02 15:04:05 <message>" in local time with a final line feed: the form in which the
// entry reports what went wrong before any logging is set up.
std::string StandardLogLine(std::string_view message);

}  // namespace vontra::sdk::buildinfo
