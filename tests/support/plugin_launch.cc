/*
 * Starts a plugin in a controlled environment and opens a channel to it. The steps feed each
 * other: BareOptions fills the options for Launch, ReadHandshake splits the first line the process
 * prints, and Connect takes the socket path from those fields.
 */
#include "tests/support/plugin_launch.h"

#include <cstdlib>
#include <stdexcept>

#include "tools/host_simulator/handshake.h"

namespace vontra::test_support {

namespace hs = tools::host_simulator;

PluginProcess::Options BareOptions(std::string binary, std::map<std::string, std::string> env,
                                   std::vector<std::string> args, bool cookie) {
  PluginProcess::Options options;
  options.binary = std::move(binary);
  options.args = std::move(args);
  options.inherit_environment = false;
  // An unset PATH is left out, not passed as empty.
  if (const char* path = std::getenv("PATH")) options.env.emplace_back("PATH", path);
  if (cookie) options.env.emplace_back(hs::kMagicCookieKey, hs::kMagicCookieValue);
  for (auto& [key, value] : env) options.env.emplace_back(key, std::move(value));
  return options;
}

std::unique_ptr<PluginProcess> Launch(PluginProcess::Options options) {
  // Copied first because options is moved away before the error message needs the name.
  const std::string binary = options.binary;
  auto started = PluginProcess::Start(std::move(options));
  if (!started.ok()) throw std::runtime_error("cannot start " + binary + ": " + started.error().Message());
  return std::move(*started);
}

std::optional<HandshakeFields> ReadHandshake(PluginProcess& plugin, std::chrono::milliseconds timeout) {
  auto line = plugin.ReadFirstLine(timeout);
  if (!line.ok()) return std::nullopt;
  HandshakeFields h;
  h.line = std::move(*line);
  std::size_t start = 0;
  // Empty fields are kept so that positions hold: "1||x" gives "1", "" and "x". A line without a
  // bar gives one field.
  while (true) {
    const auto bar = h.line.find('|', start);
    h.fields.push_back(h.line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return h;
}

std::shared_ptr<grpc::Channel> Connect(const HandshakeFields& handshake,
                                       std::shared_ptr<grpc::ChannelCredentials> credentials) {
  grpc::ChannelArguments args;
  // -1 lifts gRPC's message size limit.
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  // A socket path is no host name, so the certificate is checked against "localhost" instead.
  if (credentials) args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel("unix:" + handshake.socket_path(),
                                   credentials ? credentials : grpc::InsecureChannelCredentials(), args);
}

std::unique_ptr<grpc::ClientContext> ContextWithTimeout(std::chrono::milliseconds timeout) {
  auto ctx = std::make_unique<grpc::ClientContext>();
  // The deadline is a fixed point in time that starts running here, so create the context just
  // before its call.
  ctx->set_deadline(std::chrono::system_clock::now() + timeout);
  return ctx;
}

}  // namespace vontra::test_support
