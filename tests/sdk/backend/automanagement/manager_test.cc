/*
 * Checks that the automanagement Manager fetches an instance for each call, passes the call on
 * when the instance implements the matching handler, and answers in its place when it does not or
 * when no instance can be had. FixedInstances takes the place of the real instance manager, so
 * each test decides whether Get yields an instance or an error. The failure tests show that an
 * error's source tag decides whether a data query fails as a whole or gets an answer carrying the
 * error.
 */
#include "sdk/backend/automanagement/manager.h"

#include <gtest/gtest.h>

#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"

namespace vontra::sdk::automanagement {
namespace {

using namespace backend;

// An instance that answers data queries and health checks only, like the data source.
class QueryOnlyInstance final : public instancemgmt::Instance, public QueryDataHandler, public CheckHealthHandler {
 public:
  errors::Result<std::shared_ptr<QueryDataResponse>> QueryData(const Context&, const QueryDataRequest& req) override {
    auto response = std::make_shared<QueryDataResponse>();
    // One empty entry per query lets a test count the entries to see that the queries arrived.
    for (const auto& q : req.Queries) response->Responses[q.RefID] = DataResponse{};
    return response;
  }
  errors::Result<CheckHealthResult> CheckHealth(const Context&, const CheckHealthRequest&) override {
    return CheckHealthResult{HealthStatusOk, "fine", ""};
  }
};

// Ignores the context and plugin context and gives the same answer each time, an instance or an
// error, as chosen at construction.
class FixedInstances final : public instancemgmt::InstanceManager {
 public:
  explicit FixedInstances(errors::Result<instancemgmt::InstancePtr> answer) : answer_(std::move(answer)) {}
  errors::Result<instancemgmt::InstancePtr> Get(const Context&, const PluginContext&) override { return answer_; }

 private:
  errors::Result<instancemgmt::InstancePtr> answer_;
};

Manager With(errors::Result<instancemgmt::InstancePtr> answer) {
  return Manager(std::make_shared<FixedInstances>(std::move(answer)));
}

QueryDataRequest TwoQueries() {
  QueryDataRequest req;
  req.Queries = {DataQuery{.RefID = "A"}, DataQuery{.RefID = "B"}};
  return req;
}

TEST(Manager, RoutesToTheInstance) {
  // The instance is wrapped as a plain InstancePtr, so the manager has to find out by itself which
  // handlers it implements.
  Manager m = With(instancemgmt::InstancePtr(std::make_shared<QueryOnlyInstance>()));
  auto resp = m.QueryData(Context(), TwoQueries());
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ((*resp)->Responses.size(), 2u);
  auto health = m.CheckHealth(Context(), CheckHealthRequest{});
  EXPECT_EQ(health->Message, "fine");
}

TEST(Manager, CallsTheInstanceDoesNotOfferAreUnimplemented) {
  Manager m = With(instancemgmt::InstancePtr(std::make_shared<QueryOnlyInstance>()));
  // The call needs some writer to be passed, but the manager refuses before anything is written,
  // so the methods do nothing.
  struct NoWriter final : ChunkedDataWriter {
    errors::Error WriteError(const Context&, std::string_view, status::Status, const errors::Error&) override {
      return {};
    }
    errors::Error WriteFrame(const Context&, std::string_view, std::string_view,
                             const std::shared_ptr<data::Frame>&) override {
      return {};
    }
  } writer;
  CallResourceResponseSenderFunc sender([](const CallResourceResponse&) { return errors::Error(); });
  // Plain errors and the errors of Results are gathered into one list, because all four calls must
  // be refused in the same way: code 12, gRPC's UNIMPLEMENTED.
  std::vector<errors::Error> errs = {
      m.QueryChunkedData(Context(), QueryChunkedDataRequest{}, writer),
      m.CallResource(Context(), CallResourceRequest{}, sender),
      m.SubscribeStream(Context(), SubscribeStreamRequest{}).error(),
      m.PublishStream(Context(), PublishStreamRequest{}).error(),
  };
  for (const auto& err : errs) {
    const auto* rpc = errors::As<errors::RpcStatusError>(err);
    ASSERT_NE(rpc, nullptr) << err.Message();
    EXPECT_EQ(rpc->code(), 12);
    EXPECT_EQ(rpc->description(), "unimplemented");
  }
}

TEST(Manager, AnswersWhenNoInstanceCanBeHad) {
  errors::Error downstream = status::DownstreamError(errors::New("gateway down"));
  Manager failing = With(downstream);

  auto health = failing.CheckHealth(Context(), CheckHealthRequest{});
  // A missing instance is a failed health check and not a failed call: the result is ok, and the
  // error's text becomes its message.
  ASSERT_TRUE(health.ok());
  EXPECT_EQ(health->Status, HealthStatusError);
  EXPECT_EQ(health->Message, "gateway down");

  auto resp = failing.QueryData(Context(), TwoQueries());
  ASSERT_TRUE(resp.ok());
  // Two queries were sent and one answer comes back: a downstream error is reported once, under
  // the first query's reference ID.
  ASSERT_EQ((*resp)->Responses.size(), 1u);
  const DataResponse& a = (*resp)->Responses.at("A");
  // SameAs asks for the very same error and not one with equal text, so a wrapped or rebuilt error
  // would fail here.
  EXPECT_TRUE(a.Error.SameAs(downstream));
  EXPECT_EQ(a.ErrorSource.value(), "downstream");
  EXPECT_EQ(a.Status, 0);
  EXPECT_TRUE(a.Frames.empty());

  // With no query there is no reference ID to put the error under, so it is returned as the call's
  // own error.
  EXPECT_TRUE(failing.QueryData(Context(), QueryDataRequest{}).error().SameAs(downstream));
  // An error without a source tag is not put into a response; it fails the call even though there
  // are queries.
  Manager untagged = With(errors::New("bad settings"));
  EXPECT_EQ(untagged.QueryData(Context(), TwoQueries()).error().Message(), "bad settings");
  EXPECT_EQ(untagged.PublishStream(Context(), PublishStreamRequest{}).error().Message(), "bad settings");
}

}  // namespace
}  // namespace vontra::sdk::automanagement
