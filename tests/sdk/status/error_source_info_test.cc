/*
 * Tests the conversion of an error with a known source into an RPC status that carries the source
 * in a google.rpc.ErrorInfo detail. Errors without a known source must come back as the same
 * object, and no error must stay no error.
 */
#include "sdk/status/error_source_info.h"

#include <gtest/gtest.h>

#include "google/rpc/error_details.pb.h"
#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"

namespace vontra::sdk::status {
namespace {

TEST(EnrichWithErrorSourceInfo, UnknownSourceLeavesTheErrorAlone) {
  errors::Error plain = errors::New("boom");
  EXPECT_TRUE(enrichWithErrorSourceInfo(plain).SameAs(plain));
  // Tagged, but with a text that is not a valid source, so it is treated like an untagged error.
  errors::Error odd = NewErrorWithSource(errors::New("x"), "Downstream");
  EXPECT_TRUE(enrichWithErrorSourceInfo(odd).SameAs(odd));
  EXPECT_FALSE(enrichWithErrorSourceInfo(errors::Error()));
}

TEST(EnrichWithErrorSourceInfo, CarriesTheSourceInOneErrorInfo) {
  struct Case {
    const char* name;
    errors::Error err;
    const char* source;
  } cases[] = {
      {"downstream tag", errors::Wrap(DownstreamError(errors::New("gateway down")), "connect: gateway down"),
       "downstream"},
      {"cancelled behind plugin tag", PluginError(errors::Canceled()), "downstream"},
      {"deadline", errors::DeadlineExceeded(), "downstream"},
      {"plugin tag", PluginError(errors::New("bad settings")), "plugin"},
  };
  for (const auto& c : cases) {
    errors::Error got = enrichWithErrorSourceInfo(c.err);
    // Casts the outermost node, so the result itself has to be the RPC status, not a wrapper
    // around one.
    const auto* rpc = dynamic_cast<const errors::RpcStatusError*>(got.node());
    ASSERT_NE(rpc, nullptr) << c.name;
    // Code 2 is UNKNOWN, expected for the deadline and the cancellation too.
    EXPECT_EQ(rpc->code(), 2) << c.name;
    EXPECT_EQ(rpc->description(), c.err.Message()) << c.name;
    EXPECT_EQ(got.Message(), "rpc error: code = Unknown desc = " + c.err.Message()) << c.name;
    ASSERT_EQ(rpc->details().size(), 1u) << c.name;
    EXPECT_EQ(rpc->details()[0].type_url, "type.googleapis.com/google.rpc.ErrorInfo");
    google::rpc::ErrorInfo info;
    ASSERT_TRUE(info.ParseFromString(rpc->details()[0].value)) << c.name;
    EXPECT_EQ(info.reason(), "");
    EXPECT_EQ(info.domain(), "");
    ASSERT_EQ(info.metadata().size(), 1u) << c.name;
    EXPECT_EQ(info.metadata().at("errorSource"), c.source) << c.name;
  }
}

}  // namespace
}  // namespace vontra::sdk::status
