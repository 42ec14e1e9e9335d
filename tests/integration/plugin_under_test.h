// The executables the integration tests start, set by the build, and the shared launch helpers
// under the names these tests use.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/plugin_launch.h"
#include "tests/support/temp_dir.h"

namespace vontra::integration {

using test_support::Connect;
using test_support::ContextWithTimeout;
using test_support::HandshakeFields;
using test_support::Launch;
using test_support::PluginProcess;
using test_support::ReadHandshake;
using test_support::TempDir;
using namespace std::chrono_literals;

inline std::string PluginBinary() { return VONTRA_PLUGIN_BINARY; }
inline std::string TestPluginBinary() { return VONTRA_TEST_PLUGIN_BINARY; }

// Options in a minimal environment, for the real plugin unless another executable is named.
inline PluginProcess::Options Opts(std::map<std::string, std::string> env, std::vector<std::string> args = {},
                                   bool cookie = true, std::string binary = PluginBinary()) {
  return test_support::BareOptions(std::move(binary), std::move(env), std::move(args), cookie);
}

}  // namespace vontra::integration
