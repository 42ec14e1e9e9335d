/*
 * Supplies the token metadata for gateway calls, either from a fixed token or from the token
 * service. gRPC enters through GetMetadata, which relies on GetRequestMetadata of the concrete
 * class. Password copies made by ForCall share the slot that ForQuery created, so a token fetched
 * for one call serves the query's later calls until Renew clears it.
 */
#include "meridaldb/plugin/credentials.h"

#include "meridaldb/plugin/gateway_logger.h"

namespace vontra::meridaldb::plugin {

namespace errors = sdk::errors;

grpc::Status TokenCredentials::GetMetadata(grpc::string_ref, grpc::string_ref, const grpc::AuthContext&,
                                           std::multimap<grpc::string, grpc::string>* metadata) {
  auto md = GetRequestMetadata();
  if (!md.ok()) return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, md.error().Message());
  for (auto& [key, value] : *md) metadata->emplace(key, std::move(value));
  return grpc::Status::OK;
}

errors::Result<TokenCredentials::Metadata> StaticTokenCredentials::GetRequestMetadata() const {
  return Metadata{{kTokenHeader, *token_}};
}

std::shared_ptr<const TokenCredentials> PasswordTokenCredentials::ForQuery() const {
  auto copy = std::make_shared<PasswordTokenCredentials>(*this);
  // A fresh, empty slot replaces the copied pointer, so queries never share a token; the account
  // stays shared.
  copy->query_ = std::make_shared<QueryToken>();
  return copy;
}

std::shared_ptr<const std::string> PasswordTokenCredentials::ReadyToken() const {
  if (!query_) return nullptr;
  std::lock_guard lock(query_->mu);
  return query_->token;
}

bool PasswordTokenCredentials::Renew() const {
  if (!query_) return false;
  std::lock_guard lock(query_->mu);
  // Only a call that finds a token to drop gets true; with the slot already empty the answer is
  // false.
  const bool had = query_->token != nullptr;
  query_->token.reset();
  return had;
}

std::unique_ptr<TokenCredentials> PasswordTokenCredentials::ForCall(TimePoint deadline,
                                                                    const sdk::Context& call) const {
  auto copy = std::make_unique<PasswordTokenCredentials>(*this);
  copy->deadline_ = deadline;
  copy->call_ = call;
  return copy;
}

errors::Result<TokenCredentials::Metadata> PasswordTokenCredentials::GetRequestMetadata() const {
  if (auto ready = ReadyToken()) return Metadata{{kTokenHeader, *ready}};
  auto token = account_->client.FetchToken(account_->user, account_->password, deadline_, call_);
  if (!token.ok()) {
    GatewayLog(sdk::backend::log::Level::Error, "Failed to get auth token", token.error());
    return errors::Errorf("failed to get auth token: {}", token.error());
  }
  // The redactor learns the token before it is stored or returned, so it is known before any call
  // carries it.
  if (account_->redactor) account_->redactor->AddFetched(*token);
  if (query_) {
    // The lock is taken only after the blocking fetch, so ReadyToken and Renew do not wait for the
    // network.
    std::lock_guard lock(query_->mu);
    query_->token = std::make_shared<const std::string>(*token);
  }
  return Metadata{{kTokenHeader, std::move(*token)}};
}

std::shared_ptr<grpc::CallCredentials> MakeCallCredentials(std::unique_ptr<TokenCredentials> creds) {
  // The level is read before creds is moved from; inside the call below, the argument order would
  // be unspecified.
  const grpc_security_level level = creds->RequireTransportSecurity() ? GRPC_PRIVACY_AND_INTEGRITY : GRPC_SECURITY_NONE;
  return grpc::experimental::MetadataCredentialsFromPlugin(std::move(creds), level);
}

}  // namespace vontra::meridaldb::plugin
