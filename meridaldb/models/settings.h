// Settings: the configuration of one data-source instance, loaded once from the host's instance
// settings when the instance is made and read-only afterwards, so any thread may read it.
#pragma once

#include <cstdint>
#include <string>

#include "meridaldb/models/auth_type.h"
#include "meridaldb/models/query_limits.h"
#include "sdk/backend/records/plugin_context.h"
#include "sdk/errors/result.h"

namespace vontra::meridaldb::models {

struct Settings {
  std::string URI;                           // "uri": the gateway's gRPC address in token mode
  std::string GRPCEndpoint;                  // "grpcEndpoint": the gateway's gRPC address in password mode
  std::string AuthEndpoint;                  // "authEndpoint": host[:port] of the gateway's token service
  std::string UserName;                      // "user"
  bool Secure = false;                       // "secure": TLS and HTTPS in password mode
  AuthType AuthKind = AuthTypeToken;         // "authKind"
  std::string Database;                      // "database": kept, not used
  std::string Token;                         // secret only: never in the settings JSON, never logged
  std::string Password;                      // secret only: never in the settings JSON, never logged
  std::int64_t MaxRows = kDefaultMaxRows;    // "maxRows": the most rows one query reads
  std::int64_t MaxBytes = kDefaultMaxBytes;  // "maxBytes": the most bytes of gateway answers one query reads
  std::int64_t PageSize = kPageSize;         // "pageSize": the rows asked of the gateway per page
};

// Builds the settings from the instance's JSON data and, for token and password mode, takes the
// token or the password from its decrypted secrets. Fails with
// "could not unmarshal DataSourceInfo json: ..." or "could not unmarshal secure settings: ...",
// with the decoding error as the cause.
sdk::errors::Result<Settings> LoadSettings(const sdk::backend::DataSourceInstanceSettings& instance);

}  // namespace vontra::meridaldb::models
