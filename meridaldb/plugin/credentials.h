// Per-call credentials of the gateway connection: before every call gRPC asks them for the call's
// metadata, which carries the gateway token under "x-cassandra-token". gRPC may ask from several
// threads at once; both kinds are immutable after construction.
#pragma once

#include <grpcpp/security/credentials.h>

#include <map>
#include <memory>
#include <string>

#include "meridaldb/plugin/token_service.h"
#include "sdk/errors/result.h"

namespace vontra::meridaldb::plugin {

inline constexpr char kTokenHeader[] = "x-cassandra-token";

class TokenCredentials : public grpc::MetadataCredentialsPlugin {
 public:
  using Metadata = std::map<std::string, std::string>;

  // The metadata of one call, or why there is none (then the call fails without being sent).
  virtual sdk::errors::Result<Metadata> GetRequestMetadata() const = 0;
  // Whether the metadata may only travel over a secured transport.
  virtual bool RequireTransportSecurity() const = 0;

  grpc::Status GetMetadata(grpc::string_ref service_url, grpc::string_ref method_name,
                           const grpc::AuthContext& channel_auth_context,
                           std::multimap<grpc::string, grpc::string>* metadata) final;
};

// A static token, sent with every call, also when it is empty. Needs a secured transport.
class StaticTokenCredentials final : public TokenCredentials {
 public:
  explicit StaticTokenCredentials(std::string token) : token_(std::move(token)) {}

  sdk::errors::Result<Metadata> GetRequestMetadata() const override;
  bool RequireTransportSecurity() const override { return true; }
  bool IsBlocking() const override { return false; }
  grpc::string DebugString() override { return "StaticTokenCredentials"; }

 private:
  std::string token_;
};

// A new token from the token service for every call; nothing is cached. A failed fetch fails the
// call with "failed to get auth token: ..." and logs "Failed to get auth token".
class PasswordTokenCredentials final : public TokenCredentials {
 public:
  PasswordTokenCredentials(std::string auth_url, std::string user, std::string password, bool secure)
      : client_(std::move(auth_url)), user_(std::move(user)), password_(std::move(password)),
        secure_(secure) {}

  sdk::errors::Result<Metadata> GetRequestMetadata() const override;
  bool RequireTransportSecurity() const override { return secure_; }
  // The token request blocks, so gRPC runs it away from its own threads.
  bool IsBlocking() const override { return true; }
  grpc::string DebugString() override { return "PasswordTokenCredentials"; }

  const std::string& auth_url() const { return client_.url(); }

 private:
  TokenServiceClient client_;
  std::string user_;
  std::string password_;
  bool secure_;
};

// The credentials as gRPC call credentials, allowed over a plain transport only when they do not
// require a secured one.
std::shared_ptr<grpc::CallCredentials> MakeCallCredentials(std::unique_ptr<TokenCredentials> creds);

}  // namespace vontra::meridaldb::plugin
