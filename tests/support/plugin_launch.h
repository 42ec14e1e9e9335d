// Starting a plugin executable for a test as the host does, through the host simulator's
// PluginProcess, in a minimal environment so that nothing of the test runner's own leaks in; and
// the raw reading of its handshake line and a channel to its socket, for tests that check the
// plugin's side of the protocol field by field.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tools/host_simulator/plugin_process.h"

namespace vontra::test_support {

using namespace std::chrono_literals;
using tools::host_simulator::PluginProcess;

// Options for `binary` with an environment of PATH, the host's magic cookie unless `cookie` is
// false, and `env`.
PluginProcess::Options BareOptions(std::string binary, std::map<std::string, std::string> env,
                                   std::vector<std::string> args = {}, bool cookie = true);

// Starts the process; throws std::runtime_error when it cannot be started at all.
std::unique_ptr<PluginProcess> Launch(PluginProcess::Options options);

// The handshake line as printed, split at "|" without any checks.
struct HandshakeFields {
  std::string line;  // without the line feed
  std::vector<std::string> fields;
  std::string socket_path() const { return fields.size() > 3 ? fields[3] : std::string(); }
};

// The first line on standard output; nullopt when the output ends first or time runs out.
std::optional<HandshakeFields> ReadHandshake(PluginProcess& plugin, std::chrono::milliseconds timeout = 10s);

// A channel to the socket of the handshake (insecure unless credentials are given).
std::shared_ptr<grpc::Channel> Connect(const HandshakeFields& handshake,
                                       std::shared_ptr<grpc::ChannelCredentials> credentials = nullptr);

// A client context whose deadline is `timeout` from now.
std::unique_ptr<grpc::ClientContext> ContextWithTimeout(std::chrono::milliseconds timeout = 5s);

}  // namespace vontra::test_support
