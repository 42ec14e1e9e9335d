#include "sdk/context/context.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "sdk/errors/kinds.h"

namespace vontra::sdk {
namespace {

const ContextKey<std::string> kName("name");
const ContextKey<int> kNumber("number");

TEST(Context, ValuesAreTypedScopedAndShadowed) {
  Context root;
  Context a = root.WithValue(kName, std::string("a"));
  Context b = a.WithValue(kNumber, 7).WithValue(kName, std::string("b"));
  EXPECT_EQ(root.Value(kName), nullptr);
  EXPECT_EQ(*a.Value(kName), "a");
  EXPECT_EQ(a.Value(kNumber), nullptr);
  EXPECT_EQ(*b.Value(kName), "b");
  EXPECT_EQ(*b.Value(kNumber), 7);
}

TEST(Context, CancelReachesChildrenNotParents) {
  Context root;
  auto [parent, cancel] = WithCancel(root);
  Context child = parent.WithValue(kNumber, 1);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  EXPECT_FALSE(grandchild.Err());
  cancel_grandchild();
  EXPECT_TRUE(errors::Is(grandchild.Err(), errors::Canceled()));
  EXPECT_FALSE(parent.Err());
  cancel();
  EXPECT_TRUE(errors::Is(child.Err(), errors::Canceled()));
  EXPECT_FALSE(root.Err());
}

TEST(Context, DeadlineExpiresAndTheEarliestCounts) {
  Context root;
  auto [soon, c1] = WithTimeout(root, std::chrono::milliseconds(20));
  auto [later, c2] = WithTimeout(soon, std::chrono::hours(1));
  ASSERT_TRUE(later.Deadline().has_value());
  EXPECT_EQ(*later.Deadline(), *soon.Deadline());
  EXPECT_FALSE(later.Err());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(errors::Is(later.Err(), errors::DeadlineExceeded()));
  EXPECT_EQ(errors::ChainTimeout(later.Err()), true);
}

TEST(Context, WithoutCancelKeepsValuesDropsCancellation) {
  auto [parent, cancel] = WithTimeout(Context().WithValue(kNumber, 3), std::chrono::hours(1));
  cancel();
  Context detached = WithoutCancel(parent);
  EXPECT_FALSE(detached.Err());
  EXPECT_FALSE(detached.Deadline().has_value());
  EXPECT_EQ(*detached.Value(kNumber), 3);
  auto [inner, c] = WithTimeout(detached, std::chrono::hours(2));
  EXPECT_FALSE(inner.Err());
}

TEST(Context, CancelSignalIsPolled) {
  std::atomic<bool> gone{false};
  Context ctx = WithCancelSignal(Context(), [&] { return gone.load(); });
  EXPECT_FALSE(ctx.Err());
  gone = true;
  EXPECT_TRUE(errors::Is(ctx.Err(), errors::Canceled()));
}

}  // namespace
}  // namespace vontra::sdk

#include "sdk/context/metadata.h"

namespace vontra::sdk {
namespace {

TEST(Metadata, ValuesInArrivalOrder) {
  EXPECT_EQ(IncomingMetadata(Context()), nullptr);
  Context ctx = WithIncomingMetadata(Context(), {{"tenantid", "a"}, {"other", "x"}, {"tenantid", "b"}});
  EXPECT_EQ(IncomingMetadataValues(ctx, "tenantid"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(IncomingMetadataValues(ctx, "missing").empty());
}

}  // namespace
}  // namespace vontra::sdk
