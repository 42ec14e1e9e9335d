// The plugin's command line: three flags, given with one or two leading dashes, parsed the way
// the platform's standard option parser does (-flag, -flag=true|false, parsing stops at the first
// argument that is not an option or after "--"). Pure functions, except ProcessArguments, which
// reads the process's own arguments; any thread may call them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/errors/result.h"

namespace vontra::sdk::buildinfo {

struct CommandLineOptions {
  bool BuildInfo = false;   // "buildinfo": print build info and exit
  bool Version = false;     // "version": print version and exit
  bool Standalone = false;  // "standalone": should this run standalone
};

// The error of a help request (-h, -help): "flag: help requested".
const errors::Error& ErrHelp();

// Parses the arguments after the program name. An undefined option fails with "flag provided but
// not defined: -%s", a value that is not a boolean with "invalid boolean value %q for -%s: parse
// error", a malformed one with "bad flag syntax: %s"; a help request fails with ErrHelp().
errors::Result<CommandLineOptions> ParseCommandLine(std::span<const std::string> args);

// "Usage of <program>:" and one entry per option, in name order.
std::string Usage(std::string_view program);

// The process's own arguments, the program name first.
std::vector<std::string> ProcessArguments();

}  // namespace vontra::sdk::buildinfo
