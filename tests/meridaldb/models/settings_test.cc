/*
 * Checks how the settings JSON and the decrypted secrets of a data source become one settings
 * value. Instance builds the input from both parts, and LoadSettings reads the JSON first, because
 * its authentication mode decides which secret is wanted. The tests follow that path: members and
 * defaults, the choice of secret, then failures of the JSON and of the secrets, which carry
 * different prefixes. In both failures the cause must stay reachable through Unwrap.
 */
#include "meridaldb/models/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vontra::meridaldb::models {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

sdk::backend::DataSourceInstanceSettings Instance(std::string json, std::map<std::string, std::string> secrets = {}) {
  sdk::backend::DataSourceInstanceSettings s;
  s.JSONData = std::move(json);
  s.DecryptedSecureJSONData = std::move(secrets);
  return s;
}

// The adjacent raw strings join into one JSON object. Its keys differ in case from the members
// they fill, the unknown member with nested content is skipped, and the "token" in the JSON is
// ignored because secrets come from the separate map.
TEST(LoadSettingsTest, ReadsEveryMemberByExactOrFoldedKey) {
  auto loaded = LoadSettings(
      Instance(R"({"URI":"gw:443","grpcendpoint":"gw:8090","AuthEndpoint":"gw:8081","USER":"cassandra",)"
               R"("Secure":true,"authKind":1,"database":"demo","unknown":[1,{"x":null}],"token":"json-token",)"
               R"("maxrows":500,"MaxBytes":1048576,"pageSize":200})",
               {{"password", "pw"}}));
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->URI, "gw:443");
  EXPECT_EQ(loaded->GRPCEndpoint, "gw:8090");
  EXPECT_EQ(loaded->AuthEndpoint, "gw:8081");
  EXPECT_EQ(loaded->UserName, "cassandra");
  EXPECT_TRUE(loaded->Secure);
  EXPECT_EQ(loaded->AuthKind, AuthTypePassword);
  EXPECT_EQ(loaded->Database, "demo");
  EXPECT_EQ(loaded->Password, "pw");
  EXPECT_EQ(loaded->Token, "") << "the token never comes from the settings JSON";
  EXPECT_EQ(loaded->MaxRows, 500);
  EXPECT_EQ(loaded->MaxBytes, 1048576);
  EXPECT_EQ(loaded->PageSize, 200);
}

// A null member counts as not given, so the mode stays at token and the limits at their defaults.
// A document that is just null is accepted too, whereas an empty text is an error, as a later test
// shows.
TEST(LoadSettingsTest, NullMembersAndNullDocumentKeepDefaults) {
  auto loaded = LoadSettings(Instance(R"({"uri":null,"secure":null,"authKind":null})"));
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->URI, "");
  EXPECT_FALSE(loaded->Secure);
  EXPECT_EQ(loaded->AuthKind, AuthTypeToken);
  EXPECT_EQ(loaded->MaxRows, kDefaultMaxRows);
  EXPECT_EQ(loaded->MaxBytes, kDefaultMaxBytes);
  EXPECT_TRUE(LoadSettings(Instance("null")).ok());
}

TEST(LoadSettingsTest, SecretsFollowTheAuthenticationMode) {
  const std::map<std::string, std::string> both = {{"token", "t0k"}, {"password", "pw"}};
  struct Case {
    const char* name;
    std::string json;
    std::map<std::string, std::string> secrets;
    std::uint8_t kind;
    std::string token;
    std::string password;
  };
  // Mode 0 takes the token, mode 1 the password, and the other modes tried here take neither. The
  // case with mode 255 includes a secret named "secure", which would be an error if the secrets
  // were read, so its success proves that they are not. The Kelvin sign case needs an ordinary
  // literal, as a raw string does not interpret the byte escapes; the sign folds to k, so the key
  // sets the mode to 1.
  const Case cases[] = {
      {"no authKind is token mode", R"({"uri":"gw"})", both, 0, "t0k", ""},
      {"upper-case secret key", "{}", {{"TOKEN", "T"}}, 0, "T", ""},
      {"member name in mixed case", "{}", {{"PassWord", "P"}, {"ToKeN", "T"}}, 0, "T", ""},
      {"password mode takes only the password", R"({"authKind":1})", both, 1, "", "pw"},
      {"explicit token mode takes only the token", R"({"authKind":0})", both, 0, "t0k", ""},
      {"other modes take no secret", R"({"authKind":2})", both, 2, "", ""},
      {"other modes do not even read the secrets",
       R"({"authKind":255})",
       {{"secure", "yes"}, {"password", "pw"}},
       255,
       "",
       ""},
      {"empty secret map", R"({"authKind":1})", {}, 1, "", ""},
      {"folded key with the Kelvin sign", "{\"auth\xE2\x84\xAAind\":1}", both, 1, "", "pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = LoadSettings(Instance(c.json, c.secrets));
    ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
    EXPECT_EQ(static_cast<int>(loaded->AuthKind), c.kind);
    EXPECT_EQ(loaded->Token, c.token);
    EXPECT_EQ(loaded->Password, c.password);
  }
}

// A member of the wrong kind or out of range fails the whole load; nothing falls back to a
// default. The mode must be written as an integer from 0 to 255, so 1.0 is refused although its
// value is whole. The row limit refuses 0, and text is not converted to a number.
TEST(LoadSettingsTest, BadSettingsJsonFailsWithTheCauseReachable) {
  const struct {
    std::string json;
    std::string cause;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {R"({"secure":"true"})", R"(member "secure" must be a boolean, got a string)"},
      {R"({"authKind":256})", R"(member "authKind" must be an integer from 0 to 255, got the number 256)"},
      {R"({"authKind":-1})", R"(member "authKind" must be an integer from 0 to 255, got the number -1)"},
      {R"({"authKind":1.0})", R"(member "authKind" must be an integer from 0 to 255, got the number 1.0)"},
      {R"({"authKind":"1"})", R"(member "authKind" must be an integer from 0 to 255, got a string)"},
      {R"({"uri":5})", R"(member "uri" must be a string, got the number 5)"},
      {R"({"maxRows":0})", R"(member "maxRows" must be a positive integer, got the number 0)"},
      {R"({"maxBytes":1.5})", R"(member "maxBytes" must be a positive integer, got the number 1.5)"},
      {R"({"maxRows":"10"})", R"(member "maxRows" must be a positive integer, got a string)"},
      {R"([{"uri":"gw"}])", "expected a JSON object, got an array"},
      {R"({"uri":"gw"} x)", "invalid JSON: "},
      {R"({"uri":"gw")", "invalid JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto loaded = LoadSettings(Instance(c.json, {{"token", "t"}}));
    ASSERT_FALSE(loaded.ok());
    const sdk::errors::Error err = loaded.error();
    // Tests the start of the message because the decoder adds its own detail after "invalid JSON:
    // ".
    EXPECT_THAT(err.Message(), StartsWith("could not unmarshal DataSourceInfo json: " + c.cause));
    ASSERT_NE(err.Unwrap(), nullptr);
    // The message is exactly the prefix plus the message of the cause, so neither may change
    // without the other.
    EXPECT_EQ("could not unmarshal DataSourceInfo json: " + err.Unwrap()->Message(), err.Message());
  }
}

// The secrets are texts, while these two keys name a boolean and a number, so they cannot be
// stored. The upper-case key shows that secret keys are folded as well. Both modes are tried, and
// neither the rejected secret nor the valid token beside it may appear in the message.
TEST(LoadSettingsTest, SecretForANonTextMemberFailsWithoutShowingIt) {
  for (const char* key : {"secure", "AUTHKIND"}) {
    SCOPED_TRACE(key);
    for (const char* json : {"{}", R"({"authKind":1})"}) {
      auto loaded = LoadSettings(Instance(json, {{key, "hunter2"}, {"token", "t0k"}}));
      ASSERT_FALSE(loaded.ok());
      const sdk::errors::Error err = loaded.error();
      EXPECT_THAT(err.Message(), StartsWith("could not unmarshal secure settings: member \""));
      EXPECT_THAT(err.Message(), Not(HasSubstr("hunter2")));
      EXPECT_THAT(err.Message(), Not(HasSubstr("t0k")));
      ASSERT_NE(err.Unwrap(), nullptr);
      EXPECT_EQ("could not unmarshal secure settings: " + err.Unwrap()->Message(), err.Message());
    }
  }
}

}  // namespace
}  // namespace vontra::meridaldb::models
