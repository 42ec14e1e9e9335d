/*
 * Turns an instance's stored configuration into one Settings value in two passes. The first
 * decodes the plain JSON through a table tying keys to fields; the second, reached only in token
 * or password mode, decodes the secret map and moves one secret across. The first pass decides the
 * mode, so the order is fixed. The tables hold pointers into the Settings they were built from,
 * which must stay in place while decoding runs.
 */
#include "meridaldb/models/settings.h"

#include <array>

#include "meridaldb/models/json_members.h"

namespace vontra::meridaldb::models {
namespace {

namespace errors = sdk::errors;

// The members under their JSON keys. Token and Password have none: they never come from JSON.
std::array<JsonMember, 10> JsonKeys(Settings& s, std::uint8_t& auth_kind) {
  return {
      JsonMember::Text("uri", &s.URI),
      JsonMember::Text("grpcEndpoint", &s.GRPCEndpoint),
      JsonMember::Text("authEndpoint", &s.AuthEndpoint),
      JsonMember::Text("user", &s.UserName),
      JsonMember::Boolean("secure", &s.Secure),
      JsonMember::Uint8("authKind", &auth_kind),
      JsonMember::Text("database", &s.Database),
      JsonMember::Count("maxRows", &s.MaxRows),
      JsonMember::Count("maxBytes", &s.MaxBytes),
      JsonMember::Count("pageSize", &s.PageSize),
  };
}

// The members under their own names, which is how the secret map is read.
std::array<JsonMember, 12> MemberNames(Settings& s, std::uint8_t& auth_kind) {
  return {
      JsonMember::Text("URI", &s.URI),
      JsonMember::Text("GRPCEndpoint", &s.GRPCEndpoint),
      JsonMember::Text("AuthEndpoint", &s.AuthEndpoint),
      JsonMember::Text("UserName", &s.UserName),
      JsonMember::Boolean("Secure", &s.Secure),
      JsonMember::Uint8("AuthKind", &auth_kind),
      JsonMember::Text("Database", &s.Database),
      JsonMember::Text("Token", &s.Token),
      JsonMember::Text("Password", &s.Password),
      JsonMember::Count("MaxRows", &s.MaxRows),
      JsonMember::Count("MaxBytes", &s.MaxBytes),
      JsonMember::Count("PageSize", &s.PageSize),
  };
}

}  // namespace

errors::Result<Settings> LoadSettings(const sdk::backend::DataSourceInstanceSettings& instance) {
  Settings settings;
  // Decoded as a plain byte because the table writes a uint8 and the field is an enum; it starts
  // at the field's own default.
  std::uint8_t auth_kind = AuthTypeToken;
  auto keys = JsonKeys(settings, auth_kind);
  if (errors::Error err = DecodeJsonObject(instance.JSONData, keys)) {
    return errors::Wrapf(err, "could not unmarshal DataSourceInfo json: {}", err);
  }
  // Must come before the mode test below, since until here the field still holds its default.
  settings.AuthKind = static_cast<AuthType>(auth_kind);

  // Other modes take no secret at all, so they send an empty password.
  if (settings.AuthKind != AuthTypeToken && settings.AuthKind != AuthTypePassword) return settings;

  // A scratch value: a secret stored as "URI" or "MaxRows" lands here and cannot replace what the
  // JSON set.
  Settings secrets;
  std::uint8_t ignored_kind = 0;
  auto names = MemberNames(secrets, ignored_kind);
  if (errors::Error err = DecodeTextMap(instance.DecryptedSecureJSONData, names)) {
    return errors::Wrapf(err, "could not unmarshal secure settings: {}", err);
  }
  // With both secrets stored, token mode takes Token and leaves Password empty, and password mode
  // does the reverse.
  if (settings.AuthKind == AuthTypeToken) {
    settings.Token = std::move(secrets.Token);
  } else {
    settings.Password = std::move(secrets.Password);
  }
  return settings;
}

}  // namespace vontra::meridaldb::models
