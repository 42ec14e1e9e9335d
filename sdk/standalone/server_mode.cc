/*
 * Decides at start-up whether this process serves standalone, and gathers the directory and
 * address for it. The option is tested first, so without it no directory is searched and no port
 * is sought. The directory comes before the address, and a failure in either is logged and ends in
 * nullopt, the same answer as without the option.
 */
#include "sdk/standalone/server_mode.h"

#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "sdk/buildinfo/command_line.h"
#include "sdk/errors/kinds.h"
#include "sdk/standalone/address.h"
#include "sdk/standalone/console.h"
#include "sdk/standalone/plugin_dir.h"

namespace vontra::sdk::standalone {
namespace {

bool StandaloneOptionSet() {
  const std::vector<std::string> args = buildinfo::ProcessArguments();
  // Skips the program name; an empty list needs offset 0, since subspan(1) of an empty span is
  // undefined.
  auto options = buildinfo::ParseCommandLine(std::span(args).subspan(args.empty() ? 0 : 1));
  return options.ok() && options->Standalone;
}

errors::Result<ServerMode> FindServerMode(std::string_view pluginID) {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return errors::SystemCall("getwd", "", errors::Errno(ec.value()));
  const std::string root = PluginSearchRoot(cwd.string());

  auto found = FindPluginDir(root, pluginID);
  // The walk's own error is logged here because the error returned below names only the plugin ID.
  if (!found.ok()) StandardLog(fmt::format("findPluginDir error: {}", found.error()));
  if (!found.ok() || !*found) return errors::Errorf("plugin directory not found for plugin ID: {}", pluginID);

  ServerMode mode{.address = "", .dir = **found};
  if (auto given = AddressFromEnvironment(pluginID)) {
    mode.address = *given;
  } else {
    auto free = FreeLoopbackAddress();
    if (!free.ok()) return free.error();
    mode.address = *free;
  }
  return mode;
}

}  // namespace

std::optional<ServerMode> ServerModeEnabled(std::string_view pluginID) {
  if (!StandaloneOptionSet()) return std::nullopt;
  auto mode = FindServerMode(pluginID);
  if (!mode.ok()) {
    StandardLogError(mode.error());
    return std::nullopt;
  }
  return *mode;
}

}  // namespace vontra::sdk::standalone
