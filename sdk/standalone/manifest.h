// The plugin manifest, "plugin.json": the few members the standalone mode reads from it (the
// plugin ID and the executable's file name). Stateless; any thread may call these.
#pragma once

#include <cstddef>
#include <string>

#include "sdk/errors/result.h"

namespace vontra::sdk::standalone {

inline constexpr char kManifestFile[] = "plugin.json";
// A manifest is a few hundred bytes; anything past this is not one.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// The member `key` of the JSON object in the file at `path` when it is a non-empty text. Fails with
// the read or decode error, or "plugin.json is missing: <key>".
errors::Result<std::string> GetStringValueFromJSON(const std::string& path, std::string_view key);

// The executable's file name from the manifest in `dir`, else from the one in `dir`/datasource,
// whose value must then begin with "../" (it is given without that prefix). A value there without
// it fails with "datasource should reference executable in root folder"; a missing or unreadable
// one with the error of the manifest in `dir`.
errors::Result<std::string> GetExecutableFromPluginJSON(const std::string& dir);

}  // namespace vontra::sdk::standalone
