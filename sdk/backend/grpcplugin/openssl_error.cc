/*
 * Drains OpenSSL's per-thread error queue into one error value, so that leftovers from this
 * failure cannot be blamed on a later call.
 */
#include "sdk/backend/grpcplugin/openssl_error.h"

#include <openssl/err.h>

#include <string>

namespace vontra::sdk::backend::grpcplugin {

errors::Error OpenSslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return errors::New(std::string(what));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return errors::Errorf("{}: {}", what, text);
}

}  // namespace vontra::sdk::backend::grpcplugin
