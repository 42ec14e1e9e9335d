/*
 * Reads single text members from a manifest by parsing the whole file afresh on each call. The
 * executable lookup builds on that: it tries the plugin's own manifest, then the nested one.
 */
#include "sdk/standalone/manifest.h"

#include <simdjson.h>

#include "sdk/standalone/text_file.h"

namespace vontra::sdk::standalone {

errors::Result<std::string> GetStringValueFromJSON(const std::string& path, std::string_view key) {
  auto text = ReadTextFile(path, kMaxManifestBytes);
  if (!text.ok()) return text.error();
  // `value` will point into memory owned by this parser, so the text is copied before returning.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(simdjson::padded_string(*text)).get(root)) {
    return errors::Errorf("decode {}: {}", path, simdjson::error_message(error));
  }
  simdjson::dom::object object;
  if (root.get(object)) return errors::Errorf("decode {}: not a JSON object", path);
  // A member given twice counts with its last value, as a decoder into a map keeps it.
  std::string_view value;
  bool found = false;
  for (auto [name, member] : object) {
    if (name != key) continue;
    // Each match overwrites the verdict: "a" followed by 5 for the same key counts as missing.
    found = !member.get(value) && !value.empty();
  }
  if (!found) return errors::Errorf("plugin.json is missing: {}", key);
  return std::string(value);
}

errors::Result<std::string> GetExecutableFromPluginJSON(const std::string& dir) {
  auto executable = GetStringValueFromJSON(dir + "/" + kManifestFile, "executable");
  if (executable.ok()) return executable;
  auto nested = GetStringValueFromJSON(dir + "/datasource/" + kManifestFile, "executable");
  // The first manifest's error is the more useful one to report.
  if (!nested.ok()) return executable.error();
  constexpr std::string_view kParent = "../";
  if (!nested->starts_with(kParent)) return errors::New("datasource should reference executable in root folder");
  // "../plugin_bin" gives "plugin_bin", relative to `dir`.
  return nested->substr(kParent.size());
}

}  // namespace vontra::sdk::standalone
