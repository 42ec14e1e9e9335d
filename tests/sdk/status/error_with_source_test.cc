#include "sdk/status/error_with_source.h"

#include <gtest/gtest.h>

#include "sdk/errors/kinds.h"

namespace vontra::sdk::status {
namespace {

TEST(ErrorWithSource, MessageSourceAndUnwrap) {
  errors::Error inner = errors::New("connection reset");
  errors::Error tagged = DownstreamError(inner);
  EXPECT_EQ(tagged.Message(), "connection reset");  // no prefix
  const auto* node = errors::As<ErrorWithSource>(tagged);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Source(), SourceDownstream);
  EXPECT_EQ(node->ErrorSource(), SourceDownstream);
  ASSERT_NE(tagged.Unwrap(), nullptr);
  EXPECT_TRUE(tagged.Unwrap()->SameAs(inner));
  EXPECT_TRUE(errors::Is(tagged, inner));
}

TEST(ErrorWithSource, IsComparesOnlyTheSource) {
  errors::Error deep = errors::Wrap(errors::Join({errors::New("a"), DownstreamError(errors::New("b"))}), "outer");
  EXPECT_TRUE(errors::Is(deep, DownstreamErrorProbe()));
  EXPECT_FALSE(errors::Is(deep, PluginErrorProbe()));
  // A probe with a different wrapped error still matches: wrapped errors are not compared.
  EXPECT_TRUE(errors::Is(deep, DownstreamError(errors::New("other"))));

  errors::Error plugin = PluginError(errors::New("bad settings"));
  EXPECT_TRUE(errors::Is(plugin, PluginErrorProbe()));
  EXPECT_FALSE(errors::Is(plugin, DownstreamErrorProbe()));
  // An invalid source only matches the same text.
  errors::Error odd = NewErrorWithSource(errors::New("x"), "Downstream");
  EXPECT_FALSE(errors::Is(odd, DownstreamErrorProbe()));
  EXPECT_TRUE(errors::Is(odd, NewErrorWithSource(errors::Error(), "Downstream")));
  // Other kinds of target never match.
  EXPECT_FALSE(errors::Is(plugin, errors::New("bad settings")));
}

}  // namespace
}  // namespace vontra::sdk::status
