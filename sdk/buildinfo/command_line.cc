/*
 * Turns the plugin's arguments into option flags, driven by one table that also supplies the usage
 * text. ParseCommandLine expects the arguments without the program name, whereas ProcessArguments
 * returns them with it, so a caller must drop the first one in between.
 */
#include "sdk/buildinfo/command_line.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "sdk/errors/quote.h"
#include "sdk/text/parse_bool.h"

namespace vontra::sdk::buildinfo {
namespace {

struct Flag {
  std::string_view name;
  std::string_view usage;
  // The member that the option sets; a new option needs only a member and a row in the table.
  bool CommandLineOptions::*field;
};

// In name order, as the usage text lists them.
constexpr Flag kFlags[] = {
    {"buildinfo", "print build info and exit", &CommandLineOptions::BuildInfo},
    {"standalone", "should this run standalone", &CommandLineOptions::Standalone},
    {"version", "print version and exit", &CommandLineOptions::Version},
};

}  // namespace

const errors::Error& ErrHelp() {
  static const errors::Error err = errors::New("flag: help requested");
  return err;
}

errors::Result<CommandLineOptions> ParseCommandLine(std::span<const std::string> args) {
  CommandLineOptions options;
  for (const std::string& arg : args) {
    // A lone "-" is too short to be an option and ends parsing as well.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is not an option
    std::string_view name(arg);
    name.remove_prefix(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends the options
    }
    // Catches forms such as "---version" and "-=true".
    if (name.empty() || name[0] == '-' || name[0] == '=') return errors::Errorf("bad flag syntax: {}", arg);

    std::optional<std::string_view> value;
    // Splits at the first equals sign only: "-version=a=b" has the value "a=b", which then fails
    // as a boolean.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Flag* flag = nullptr;
    for (const Flag& f : kFlags) {
      if (f.name == name) flag = &f;
    }
    if (flag == nullptr) {
      // Help is looked for only after the table, and any value is ignored, so "-h=false" asks for
      // help too.
      if (name == "help" || name == "h") return ErrHelp();
      return errors::Errorf("flag provided but not defined: -{}", name);
    }
    bool on = true;
    if (value) {
      auto parsed = text::ParseBool(*value);
      if (!parsed) {
        return errors::Errorf("invalid boolean value {} for -{}: parse error", errors::Quote(*value), name);
      }
      on = *parsed;
    }
    // A repeated option overwrites the earlier one: "-version -version=false" ends up false.
    options.*(flag->field) = on;
  }
  return options;
}

std::string Usage(std::string_view program) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const Flag& f : kFlags) out += fmt::format("  -{}\n    \t{}\n", f.name, f.usage);
  return out;
}

std::vector<std::string> ProcessArguments() {
  // Linux lists the arguments here, each ended by a zero byte. If the file cannot be read, the
  // result is an empty list.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    // Empty arguments are kept: two zero bytes in a row give an empty string, so later positions
    // do not shift.
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace vontra::sdk::buildinfo
