#include "meridaldb/plugin/connect.h"

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "meridaldb/plugin/credentials.h"
#include "sdk/status/error_with_source.h"

namespace vontra::meridaldb::plugin {

namespace errors = sdk::errors;

errors::Result<std::shared_ptr<const GatewayConnection>> Dial(const models::Settings& settings,
                                                              std::shared_ptr<SecretRedactor> redactor) {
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
    transport =
        settings.Secure ? grpc::SslCredentials(grpc::SslCredentialsOptions()) : grpc::InsecureChannelCredentials();
    per_call = std::make_unique<PasswordTokenCredentials>(fmt::format("{}://{}/v1/auth", scheme, settings.AuthEndpoint),
                                                          settings.UserName, settings.Password, settings.Secure,
                                                          std::move(redactor));
  }

  // The call credentials travel with each call rather than inside the channel credentials: gRPC
  // composes the two only for secured channels, and plain mode needs them too.
  auto conn = std::make_shared<GatewayConnection>();
  conn->credentials = std::move(per_call);
  conn->secured = settings.AuthKind == models::AuthTypeToken || settings.Secure;
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(models::kMaxReceiveMessageBytes);
  std::shared_ptr<grpc::Channel> channel = grpc::CreateCustomChannel(target, transport, args);
  // gRPC hands back a channel that fails every call when it cannot make one for the target; a
  // fresh real channel is idle, that one is already in failure.
  if (!channel || channel->GetState(false) == GRPC_CHANNEL_TRANSIENT_FAILURE ||
      channel->GetState(false) == GRPC_CHANNEL_SHUTDOWN) {
    return sdk::status::DownstreamError(
        errors::Errorf("failed to create the gateway connection to \"{}\": the target is not valid", target));
  }
  conn->channel = std::move(channel);
  return std::shared_ptr<const GatewayConnection>(std::move(conn));
}

errors::Error ConnectionSlot::Connect(const models::Settings& settings, std::shared_ptr<SecretRedactor> redactor) {
  std::lock_guard lock(mu_);
  if (conn_) return {};
  auto conn = Dial(settings, std::move(redactor));
  if (!conn.ok()) return conn.error();
  conn_ = std::move(*conn);
  return {};
}

std::shared_ptr<const GatewayConnection> ConnectionSlot::Connection() const {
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
