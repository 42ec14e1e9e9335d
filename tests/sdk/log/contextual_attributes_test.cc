/*
 * Checks how attribute lists travel on a Context: WithContextualAttributes returns a new context
 * whose list extends the one before it, and ContextualAttributesFromIncomingContext builds a list
 * out of incoming metadata. AsPairs turns the flat list of alternating keys and values into text
 * pairs, so results are compared in order and with repeated keys kept.
 */
#include "sdk/log/contextual_attributes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/context/metadata.h"

namespace vontra::sdk::backend::log {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs AsPairs(const Attributes& attributes) {
  Pairs out;
  // Comparing i + 1 with the size, rather than i with size - 1, keeps an empty list from wrapping
  // the unsigned size. A lone last value is left out here and reported by the parity check below.
  for (std::size_t i = 0; i + 1 < attributes.size(); i += 2) {
    out.emplace_back(attributes[i].Text(), attributes[i + 1].Text());
  }
  EXPECT_EQ(attributes.size() % 2, 0u);
  return out;
}

TEST(ContextualAttributes, GrowAlongTheChainOnly) {
  Context root;
  Context first = WithContextualAttributes(root, {"pluginId", "p"});
  Context second = WithContextualAttributes(first, {"endpoint", "queryData", "pluginId", "q"});
  EXPECT_TRUE(ContextualAttributes(root).empty());
  EXPECT_EQ(AsPairs(ContextualAttributes(first)), (Pairs{{"pluginId", "p"}}));
  EXPECT_EQ(AsPairs(ContextualAttributes(second)),
            (Pairs{{"pluginId", "p"}, {"endpoint", "queryData"}, {"pluginId", "q"}}));
}

TEST(ContextualAttributes, FromIncomingMetadata) {
  struct Case {
    const char* name;
    Metadata metadata;
    Pairs expected;
  };
  const std::string key = "loggerparamsctxmetadata";
  // A value counts when it splits at ":::" into two non-empty parts. In "k::::v" the split takes
  // the first three colons, which leaves ":v" as the value.
  const std::vector<Case> cases = {
      {"key and value", {{key, "tenant:::acme"}}, {{"tenant", "acme"}}},
      {"in the order of the values", {{key, "b:::2"}, {"other", "x:::y"}, {key, "a:::1"}}, {{"b", "2"}, {"a", "1"}}},
      {"two separators", {{key, "a:::b:::c"}}, {}},
      {"empty key", {{key, ":::v"}}, {}},
      {"empty value", {{key, "k:::"}}, {}},
      {"no separator", {{key, "novalue"}}, {}},
      {"only a separator", {{key, ":::"}}, {}},
      {"a fourth colon belongs to the value", {{key, "k::::v"}}, {{"k", ":v"}}},
      {"key in another letter case", {{"LoggerParamsCtxMetadata", "k:::v"}}, {{"k", "v"}}},
      {"other keys only", {{"x-tenant-id", "k:::v"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx = WithIncomingMetadata(Context(), c.metadata);
    EXPECT_EQ(AsPairs(ContextualAttributesFromIncomingContext(ctx)), c.expected);
  }
  EXPECT_TRUE(ContextualAttributesFromIncomingContext(Context()).empty());
}

}  // namespace
}  // namespace vontra::sdk::backend::log
