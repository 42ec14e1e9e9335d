// Finding the plugin directory for the standalone server: the folder below the developer's
// working directory whose manifest names this plugin. Stateless; any thread may call these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/errors/result.h"

namespace vontra::sdk::standalone {

// A source tree with its node_modules can be large, but a walk past this many entries is lost.
inline constexpr std::size_t kMaxWalkEntries = 200000;

// Where the search starts for a working directory `cwd`: its parent when it is a "pkg" folder,
// then that directory's "dist" subdirectory when it has one.
std::string PluginSearchRoot(const std::string& cwd);

// Walks the tree below `root` depth first, entries in lexical order, without following symbolic
// links to directories. The answer is the directory of the first file named "plugin.json" whose
// "id" is `pluginID`; a manifest that cannot be read or names another plugin is passed over.
// nullopt when there is none; an error when the walk itself fails.
errors::Result<std::optional<std::string>> FindPluginDir(const std::string& root, std::string_view pluginID);

}  // namespace vontra::sdk::standalone
