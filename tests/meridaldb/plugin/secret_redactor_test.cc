/*
 * Checks that known secrets disappear from texts and error messages while errors keep their kind
 * and source. A redactor starts with fixed secrets and learns fetched tokens later through
 * AddFetched, remembering a limited number of them.
 */
#include "meridaldb/plugin/secret_redactor.h"

#include <gtest/gtest.h>

#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"

namespace vontra::meridaldb::plugin {
namespace {

namespace errors = sdk::errors;

TEST(SecretRedactorTest, ReplacesEverySecretInTexts) {
  // "tok1" begins "tok1-longer", so the longer secret has to win or "-longer" would stay visible.
  // The empty and the two-letter secret are accepted but replace nothing.
  SecretRedactor r({"tok1", "", "ab", "tok1-longer"});
  r.AddFetched("fetched1");
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"no secret here", "no secret here"},
      {"token tok1 and tok1", "token [redacted] and [redacted]"},
      {"tok1-longer is one secret", "[redacted] is one secret"},
      {"too short to hide: ab", "too short to hide: ab"},
      {"desc = Invalid token fetched1", "desc = Invalid token [redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.Redact(c.in), c.out) << c.in;

  // Only the latest fetched tokens are kept.
  for (size_t i = 0; i < SecretRedactor::kRememberedTokens; ++i) r.AddFetched("other" + std::to_string(i));
  EXPECT_EQ(r.Redact("fetched1"), "fetched1");
  EXPECT_EQ(r.Redact("other0"), "[redacted]");
}

TEST(SecretRedactorTest, ARedactedErrorKeepsItsKindAndSource) {
  SecretRedactor r({"s3cret"});
  const errors::Error plain = errors::New("nothing to hide");
  EXPECT_TRUE(errors::Is(r.Redact(plain), plain));

  const errors::Error cancelled = errors::Wrapf(errors::Canceled(), "call with s3cret: {}", errors::Canceled());
  const errors::Error out = r.Redact(sdk::status::DownstreamError(cancelled));
  EXPECT_EQ(out.Message(), "call with [redacted]: context canceled");
  // Redacting changes the message only: the cancellation and the downstream mark can still be
  // found in the result.
  EXPECT_TRUE(errors::Is(out, errors::Canceled()));
  EXPECT_TRUE(errors::Is(out, sdk::status::DownstreamErrorProbe()));
}

}  // namespace
}  // namespace vontra::meridaldb::plugin
