// ConnectionSlot: a data source's one gateway connection, made on first use and shared by every
// call of the instance until it is disposed. Any thread may call Connect and Channel at the same
// time; concurrent first calls make exactly one connection.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>

#include <memory>
#include <mutex>

#include "meridaldb/models/query_limits.h"
#include "meridaldb/models/settings.h"
#include "meridaldb/plugin/credentials.h"
#include "meridaldb/plugin/secret_redactor.h"
#include "sdk/errors/result.h"

namespace vontra::meridaldb::plugin {

// A gateway connection: the RPC channel with its transport security, and the per-call credentials
// that every call over it carries (bound to each call's deadline with ForCall). Immutable; shared
// by every call of a data source.
struct GatewayConnection {
  std::shared_ptr<grpc::Channel> channel;
  std::shared_ptr<const TokenCredentials> credentials;
  bool secured = false;  // the channel has transport security
};

// Creates the connection for `settings`: token mode dials URI over TLS with the static token;
// every other mode dials GRPCEndpoint, over TLS with an https token service when Secure is set and
// in plain text with an http token service otherwise. TLS uses the default trust roots and checks
// the target's host name. Nothing is sent before the first call. Fails, as a "downstream" error,
// only when gRPC cannot make a channel for the target at all.
// Tokens fetched in password mode are handed to `redactor`, when there is one.
sdk::errors::Result<std::shared_ptr<const GatewayConnection>> Dial(const models::Settings& settings,
                                                                   std::shared_ptr<SecretRedactor> redactor = nullptr);

class ConnectionSlot {
 public:
  // Makes the connection when there is none yet; a failed attempt leaves the slot empty so that the
  // next call tries again.
  sdk::errors::Error Connect(const models::Settings& settings, std::shared_ptr<SecretRedactor> redactor = nullptr);
  // The connection, or null before the first successful Connect and after Close.
  std::shared_ptr<const GatewayConnection> Connection() const;
  // Drops the slot's hold on the connection; it closes once the calls still using it end. Returns
  // true when there was a connection.
  bool Close();

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const GatewayConnection> conn_;
};

}  // namespace vontra::meridaldb::plugin
