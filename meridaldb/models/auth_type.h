// AuthType: how a data source authenticates at the gateway. A plain enumeration; any thread may use
// it freely. Settings may carry any number from 0 to 255; numbers other than the two named ones
// connect the way AuthTypePassword does.
#pragma once

#include <cstdint>

namespace vontra::meridaldb::models {

enum AuthType : std::uint8_t {
  AuthTypeToken = 0,     // a static token sent with every call, TLS to the gateway
  AuthTypePassword = 1,  // user name and password exchanged for a token before every call
};

}  // namespace vontra::meridaldb::models
