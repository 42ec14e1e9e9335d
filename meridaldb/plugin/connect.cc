#include "meridaldb/plugin/connect.h"

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "meridaldb/plugin/credentials.h"
#include "sdk/status/error_with_source.h"

namespace vontra::meridaldb::plugin {

namespace errors = sdk::errors;

errors::Result<std::shared_ptr<grpc::Channel>> Dial(const models::Settings& settings) {
  std::string target;
  std::shared_ptr<grpc::ChannelCredentials> transport;
  std::unique_ptr<TokenCredentials> per_call;
  if (settings.AuthKind == models::AuthTypeToken) {
    target = settings.URI;
    transport = grpc::SslCredentials(grpc::SslCredentialsOptions());
    per_call = std::make_unique<StaticTokenCredentials>(settings.Token);
  } else {
    target = settings.GRPCEndpoint;
    const char* scheme = settings.Secure ? "https" : "http";
    transport = settings.Secure ? grpc::SslCredentials(grpc::SslCredentialsOptions())
                                : grpc::InsecureChannelCredentials();
    per_call = std::make_unique<PasswordTokenCredentials>(
        fmt::format("{}://{}/v1/auth", scheme, settings.AuthEndpoint), settings.UserName,
        settings.Password, settings.Secure);
  }

  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (transport) creds = grpc::CompositeChannelCredentials(transport, MakeCallCredentials(std::move(per_call)));
  if (!creds) {
    return sdk::status::DownstreamError(
        errors::Errorf("failed to create the gateway connection to \"{}\": no transport credentials", target));
  }

  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageBytes);
  std::shared_ptr<grpc::Channel> channel = grpc::CreateCustomChannel(target, creds, args);
  // gRPC hands back a channel that fails every call when it cannot make one for the target; a
  // fresh real channel is idle, that one is already in failure.
  if (!channel || channel->GetState(false) == GRPC_CHANNEL_TRANSIENT_FAILURE ||
      channel->GetState(false) == GRPC_CHANNEL_SHUTDOWN) {
    return sdk::status::DownstreamError(
        errors::Errorf("failed to create the gateway connection to \"{}\": the target is not valid", target));
  }
  return channel;
}

errors::Error ConnectionSlot::Connect(const models::Settings& settings) {
  std::lock_guard lock(mu_);
  if (conn_) return {};
  auto channel = Dial(settings);
  if (!channel.ok()) return channel.error();
  conn_ = std::move(*channel);
  return {};
}

std::shared_ptr<grpc::Channel> ConnectionSlot::Channel() const {
  std::lock_guard lock(mu_);
  return conn_;
}

bool ConnectionSlot::Close() {
  std::lock_guard lock(mu_);
  const bool had = conn_ != nullptr;
  conn_.reset();
  return had;
}

}  // namespace vontra::meridaldb::plugin
