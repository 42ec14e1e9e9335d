/*
 * Tests reading the tenant from incoming metadata and from a context that stores it.
 */
#include "sdk/tenant/tenant.h"

#include <gtest/gtest.h>

#include "sdk/context/metadata.h"

namespace vontra::sdk::tenant {
namespace {

TEST(Tenant, FirstNonEmptyValueOfTheMetadataKey) {
  EXPECT_EQ(FromIncomingMetadata(Context()), std::nullopt);
  auto two = WithIncomingMetadata(Context(), {{"tenantid", "t1"}, {"tenantid", "t2"}});
  EXPECT_EQ(FromIncomingMetadata(two), "t1");
  // Only the first value counts: when it is empty the result is nullopt, and "t2" is not tried.
  auto empty = WithIncomingMetadata(Context(), {{"tenantid", ""}, {"tenantid", "t2"}});
  EXPECT_EQ(FromIncomingMetadata(empty), std::nullopt);
  EXPECT_EQ(IDFromContext(Context()), "");
  EXPECT_EQ(IDFromContext(WithTenantID(Context(), "t9")), "t9");
}

}  // namespace
}  // namespace vontra::sdk::tenant
