/*
 * Reads the build information linked into the executable and converts it between JSON text and
 * Info. GetBuildInfo takes the text from a C function that the executable may define and passes it
 * to DecodeInfo, while EncodeInfo goes the other way. The commit has its own C function and never
 * enters Info.
 */
#include "sdk/buildinfo/build_info.h"

#include <simdjson.h>

#include "sdk/log/json_encoder.h"
#include "sdk/text/ascii_fold.h"

// Weak definitions: a program that defines these functions itself wins at link time, and one that
// does not still links.
extern "C" __attribute__((weak)) const char* vontra_build_info_json() { return ""; }
extern "C" __attribute__((weak)) const char* vontra_build_commit() { return ""; }

namespace vontra::sdk::buildinfo {
namespace {

errors::Error WrongType(std::string_view key, std::string_view want) {
  return errors::Errorf("build info member \"{}\" is not {}", key, want);
}

}  // namespace

errors::Result<Info> DecodeInfo(std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(json);
  simdjson::dom::element root;
  if (auto error = parser.parse(padded).get(root)) {
    return errors::Errorf("invalid build info JSON: {}", simdjson::error_message(error));
  }
  simdjson::dom::object object;
  // simdjson returns an error code here, so a non-zero result means that the root is an array or a
  // scalar.
  if (root.get(object)) return errors::New("build info JSON is not an object");

  Info info;
  // Members are taken in document order, so when a key occurs twice, in whatever letter case, the
  // later non-null value wins.
  for (auto [key, value] : object) {
    if (value.is_null()) continue;  // null leaves the member as it is
    if (text::EqualFoldAscii(key, "time")) {
      int64_t time = 0;
      if (value.get(time)) return WrongType(key, "an integer");
      info.Time = time;
    } else if (text::EqualFoldAscii(key, "pluginID") || text::EqualFoldAscii(key, "version")) {
      std::string_view text;
      if (value.get(text)) return WrongType(key, "a string");
      (text::EqualFoldAscii(key, "version") ? info.Version : info.PluginID) = std::string(text);
    }
  }
  return info;
}

std::string EncodeInfo(const Info& info) {
  std::string out = "{";
  auto separate = [&out] {
    // The text starts as "{", so a length above 1 means that a member is already there. An Info
    // with nothing set gives "{}".
    if (out.size() > 1) out += ',';
  };
  if (info.Time != 0) {
    separate();
    out += "\"time\":" + std::to_string(info.Time);
  }
  if (!info.PluginID.empty()) {
    separate();
    out += "\"pluginID\":";
    backend::log::AppendJsonString(out, info.PluginID);
  }
  if (!info.Version.empty()) {
    separate();
    out += "\"version\":";
    backend::log::AppendJsonString(out, info.Version);
  }
  out += '}';
  return out;
}

errors::Result<Info> GetBuildInfo() {
  const char* text = vontra_build_info_json();
  if (text == nullptr || *text == '\0') return errors::New("build info was not set when this was compiled");
  return DecodeInfo(text);
}

std::string_view BuildCommit() {
  const char* text = vontra_build_commit();
  return text == nullptr || *text == '\0' ? std::string_view("unknown") : std::string_view(text);
}

}  // namespace vontra::sdk::buildinfo
