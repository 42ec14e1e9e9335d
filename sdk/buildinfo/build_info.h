// Build information: when the plugin was built, its ID and its version, fixed at link time as a
// JSON text and read at run time. Any thread may read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/errors/result.h"

// The link-time JSON text; the executable defines it, a program that does not gets "".
extern "C" const char* vontra_build_info_json();
// The commit the executable was built from, fixed at link time like the JSON text; "" when the
// build was not told (a plain developer build).
extern "C" const char* vontra_build_commit();

namespace vontra::sdk::buildinfo {

struct Info {
  std::int64_t Time = 0;  // build time, milliseconds since the Unix epoch
  std::string PluginID;
  std::string Version;
};

// Decodes a JSON object with the keys "time", "pluginID" and "version" (matched without regard to
// case; other keys are ignored).
errors::Result<Info> DecodeInfo(std::string_view json);

// Compact JSON with the keys "time", "pluginID", "version" in that order; zero or empty members
// are left out.
std::string EncodeInfo(const Info& info);

// The build information of this executable: "build info was not set when this was compiled"
// when the link-time text is empty, else the decoded text.
errors::Result<Info> GetBuildInfo();

// The commit this executable was built from, "unknown" when the build was not told. It is not a
// member of the build information: -buildinfo prints the same fields whatever commit it was.
std::string_view BuildCommit();

}  // namespace vontra::sdk::buildinfo
