/*
 * Takes the calling thread's earliest queued OpenSSL error as text and discards the rest, so a
 * later failure cannot report a stale cause.
 */
#include "sdk/tls/openssl_error.h"

#include <openssl/err.h>

namespace vontra::sdk::tls {

std::string OpenSslErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

errors::Error OpenSslError(std::string_view what) { return errors::Errorf("{}: {}", what, OpenSslErrorText()); }

}  // namespace vontra::sdk::tls
