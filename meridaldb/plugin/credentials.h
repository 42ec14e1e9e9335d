// Per-call credentials of the gateway connection: before every call gRPC asks them for the call's
// metadata, which carries the gateway token under "x-cassandra-token". A connection keeps one set;
// each query (or health check) takes its own copy (ForQuery), whose calls share one token, and
// binds a copy of that to each call's deadline (ForCall). gRPC may ask from several threads at
// once; credentials are immutable after construction, except for a query's one token slot, which
// is locked.
#pragma once

#include <grpcpp/security/credentials.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "meridaldb/plugin/secret_redactor.h"
#include "meridaldb/plugin/token_service.h"
#include "sdk/context/context.h"
#include "sdk/errors/result.h"

namespace vontra::meridaldb::plugin {

inline constexpr char kTokenHeader[] = "x-cassandra-token";

class TokenCredentials : public grpc::MetadataCredentialsPlugin {
 public:
  using Metadata = std::map<std::string, std::string>;
  using TimePoint = std::chrono::system_clock::time_point;

  // The metadata of one call, or why there is none (then the call fails without being sent).
  virtual sdk::errors::Result<Metadata> GetRequestMetadata() const = 0;
  // The token, sent under kTokenHeader, when it is at hand without blocking (no token request
  // needed), else null. Shared, so that a call takes it without a copy of its own.
  virtual std::shared_ptr<const std::string> ReadyToken() const = 0;
  // Whether the metadata may only travel over a secured transport.
  virtual bool RequireTransportSecurity() const = 0;
  // The same credentials for the calls of one query: they all carry the token that the first of
  // them obtains.
  virtual std::shared_ptr<const TokenCredentials> ForQuery() const = 0;
  // Forgets the query's token after the gateway rejected it, so that the next call obtains a new
  // one. False when there is nothing that a new attempt could change.
  virtual bool Renew() const { return false; }
  // The same credentials for one call that ends at `deadline`: work done for the call's metadata
  // stops by then, and is traced as a child of the span in `call`.
  virtual std::unique_ptr<TokenCredentials> ForCall(TimePoint deadline,
                                                    const sdk::Context& call = sdk::Context()) const = 0;

  grpc::Status GetMetadata(grpc::string_ref service_url, grpc::string_ref method_name,
                           const grpc::AuthContext& channel_auth_context,
                           std::multimap<grpc::string, grpc::string>* metadata) final;
};

// A static token, sent with every call, also when it is empty. Needs a secured transport.
class StaticTokenCredentials final : public TokenCredentials {
 public:
  explicit StaticTokenCredentials(std::string token) : token_(std::make_shared<const std::string>(std::move(token))) {}

  sdk::errors::Result<Metadata> GetRequestMetadata() const override;
  std::shared_ptr<const std::string> ReadyToken() const override { return token_; }
  bool RequireTransportSecurity() const override { return true; }
  std::shared_ptr<const TokenCredentials> ForQuery() const override {
    return std::make_shared<StaticTokenCredentials>(*this);
  }
  std::unique_ptr<TokenCredentials> ForCall(TimePoint, const sdk::Context& = sdk::Context()) const override {
    return std::make_unique<StaticTokenCredentials>(*this);
  }
  bool IsBlocking() const override { return false; }
  grpc::string DebugString() override { return "StaticTokenCredentials"; }

 private:
  std::shared_ptr<const std::string> token_;
};

// A token from the token service: a new one for every call, or, for the calls of one query
// (ForQuery), one for all of them, fetched by the first and fetched again only after Renew. Nothing
// is kept beyond the query. The request has 5 seconds, cut short by the call's deadline. A failed
// fetch fails the call with "failed to get auth token: ..." and logs "Failed to get auth token".
class PasswordTokenCredentials final : public TokenCredentials {
 public:
  // Each fetched token is handed to `redactor`, when there is one, so that no text shows it.
  PasswordTokenCredentials(std::string auth_url, std::string user, std::string password, bool secure,
                           std::shared_ptr<SecretRedactor> redactor = nullptr)
      : account_(std::make_shared<const Account>(Account{TokenServiceClient(std::move(auth_url)), std::move(user),
                                                         std::move(password), std::move(redactor)})),
        secure_(secure) {}

  sdk::errors::Result<Metadata> GetRequestMetadata() const override;
  std::shared_ptr<const std::string> ReadyToken() const override;
  bool RequireTransportSecurity() const override { return secure_; }
  std::shared_ptr<const TokenCredentials> ForQuery() const override;
  bool Renew() const override;
  std::unique_ptr<TokenCredentials> ForCall(TimePoint deadline,
                                            const sdk::Context& call = sdk::Context()) const override;
  // The token request blocks, so gRPC runs it away from its own threads.
  bool IsBlocking() const override { return true; }
  grpc::string DebugString() override { return "PasswordTokenCredentials"; }

  const std::string& auth_url() const { return account_->client.url(); }

 private:
  struct Account {
    TokenServiceClient client;
    std::string user;
    std::string password;
    std::shared_ptr<SecretRedactor> redactor;
  };
  // The token of one query, shared by the copies for its calls.
  struct QueryToken {
    mutable std::mutex mu;
    std::shared_ptr<const std::string> token;
  };

  std::shared_ptr<const Account> account_;  // shared by the per-query and per-call copies
  std::shared_ptr<QueryToken> query_;       // null outside a query: every call fetches
  bool secure_;
  std::optional<TimePoint> deadline_;
  sdk::Context call_;
};

// The credentials as gRPC call credentials, allowed over a plain transport only when they do not
// require a secured one.
std::shared_ptr<grpc::CallCredentials> MakeCallCredentials(std::unique_ptr<TokenCredentials> creds);

}  // namespace vontra::meridaldb::plugin
