/*
 * Checks how the outcome of a data query is classified: as a request status (ok, cancelled, error)
 * and as a source, "plugin" or "downstream". FixedQueryData stands at the end and hands back a
 * prepared result; ErrorSourceQueryData calls it, corrects the source and status of the failed
 * queries in the response and marks the call's source in the context. The context therefore has to
 * go through InitSource before the call, and the tests read the mark from that same context
 * afterwards.
 */
#include <gtest/gtest.h>

#include <memory>

#include "sdk/backend/middleware/error_source_query_data.h"
#include "sdk/backend/records/request_status.h"
#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"
#include "sdk/status/source_cell.h"

namespace vontra::sdk::backend {
namespace {

using errors::Error;

std::shared_ptr<QueryDataResponse> ResponseOf(Responses responses) {
  auto resp = std::make_shared<QueryDataResponse>();
  resp->Responses = std::move(responses);
  return resp;
}

TEST(RequestStatusFromQueryDataResponse, Cases) {
  // Holds a plain failure, so the first case below would end as an error if the response were
  // looked at; the cancelled call error given beside it wins.
  auto full = ResponseOf({{"A", {.Error = errors::New("x")}}});
  // A query fails by its Error, not by its Status: a Status of 500 without an Error still counts
  // as OK. A cancellation is recognised through a wrapper, and a plain error beside it wins
  // whichever refID holds which.
  struct Case {
    const char* name;
    std::shared_ptr<QueryDataResponse> response;
    Error err;
    status::RequestStatus want;
  } cases[] = {
      {"error decides alone", full, errors::Canceled(), status::RequestStatusCancelled},
      {"error decides alone, plain", ResponseOf({}), errors::New("x"), status::RequestStatusError},
      {"nothing at all", nullptr, Error(), status::RequestStatusOK},
      {"no failed query", ResponseOf({{"A", {.Status = 500}}, {"B", {}}}), Error(), status::RequestStatusOK},
      {"one cancelled", ResponseOf({{"A", {}}, {"B", {.Error = errors::Wrap(errors::Canceled(), "q")}}}), Error(),
       status::RequestStatusCancelled},
      {"cancelled and plain", ResponseOf({{"A", {.Error = errors::New("x")}}, {"B", {.Error = errors::Canceled()}}}),
       Error(), status::RequestStatusError},
      {"plain before cancelled", ResponseOf({{"A", {.Error = errors::Canceled()}}, {"B", {.Error = errors::New("x")}}}),
       Error(), status::RequestStatusError},
  };
  // The pointer may be null, as in "nothing at all", which counts as OK when the error is empty
  // too.
  for (const auto& c : cases) {
    EXPECT_EQ(RequestStatusFromQueryDataResponse(c.response.get(), c.err), c.want) << c.name;
  }
}

class FixedQueryData : public QueryDataHandler {
 public:
  explicit FixedQueryData(errors::Result<std::shared_ptr<QueryDataResponse>> result) : result_(std::move(result)) {}
  errors::Result<std::shared_ptr<QueryDataResponse>> QueryData(const Context& ctx,
                                                               const QueryDataRequest& req) override {
    ++calls;
    // Copies the result but not the response: the shared pointer inside still leads to the object
    // the test built.
    return result_;
  }
  int calls = 0;

 private:
  errors::Result<std::shared_ptr<QueryDataResponse>> result_;
};

TEST(ErrorSourceQueryData, FixesSourcesAndStatusesOfFailedQueries) {
  Error downstream = status::DownstreamError(errors::New("gateway down"));
  Error timeout = errors::NewTimeout("i/o timeout");
  // The refIDs double as case descriptions, and the table of wanted values below looks the entries
  // up by them.
  auto resp = ResponseOf({
      {"empty source, downstream error", {.Error = downstream}},
      {"invalid source, plain error", {.Error = errors::New("bad"), .ErrorSource = "Downstream"}},
      {"plugin tag around a cancellation", {.Error = status::PluginError(errors::Canceled())}},
      {"valid status and source kept", {.Error = timeout, .Status = 404, .ErrorSource = "downstream"}},
      {"timeout, status from error", {.Error = timeout, .Status = 700}},
      {"no error left alone", {.Status = 700, .ErrorSource = "Downstream"}},
  });
  FixedQueryData next(resp);
  Context ctx = status::InitSource(Context());
  auto got = ErrorSourceQueryData(ctx, QueryDataRequest{}, next);
  ASSERT_TRUE(got.ok());
  // The same object comes back, so the corrections are made in the handler's response and not in a
  // copy.
  ASSERT_EQ(got.value(), resp);
  const Responses& r = got.value()->Responses;

  // The spelling "Downstream" is not a valid source, so a plain error carrying it becomes
  // "plugin". A status of 404 is kept, while 700 is replaced by one taken from the error, 504 for
  // a timeout. An entry without an Error keeps even its invalid values.
  struct Want {
    const char* ref;
    const char* source;
    int status;
  } wants[] = {
      {"empty source, downstream error", "downstream", 500},   {"invalid source, plain error", "plugin", 500},
      {"plugin tag around a cancellation", "downstream", 500}, {"valid status and source kept", "downstream", 404},
      {"timeout, status from error", "downstream", 504},       {"no error left alone", "Downstream", 700},
  };
  for (const auto& w : wants) {
    EXPECT_EQ(r.at(w.ref).ErrorSource.value(), w.source) << w.ref;
    EXPECT_EQ(r.at(w.ref).Status.value(), w.status) << w.ref;
  }
  // One plugin failure keeps the call at "plugin".
  EXPECT_EQ(status::ErrorSourceFromContext(ctx), status::SourcePlugin);
}

// One plugin failure outweighs any downstream ones, and successes have no say. A valid source
// already set on an entry counts before what its error says, and with no failure the call stays at
// its starting value, "plugin".
TEST(ErrorSourceQueryData, CallSourceFromTheFailedQueries) {
  Error down = status::DownstreamError(errors::New("gateway down"));
  struct Case {
    const char* name;
    Responses responses;
    const char* want;
  } cases[] = {
      {"downstream and plugin", {{"A", {.Error = down}}, {"B", {.Error = errors::New("bug")}}}, "plugin"},
      {"both downstream", {{"A", {.Error = down}}, {"B", {.Error = errors::DeadlineExceeded()}}}, "downstream"},
      {"success beside downstream", {{"A", {}}, {"B", {.Error = down}}}, "downstream"},
      {"preset plugin source outranks",
       {{"A", {.Error = down, .ErrorSource = "plugin"}}, {"B", {.Error = down}}},
       "plugin"},
      {"no failure", {{"A", {}}}, "plugin"},
  };
  for (auto& c : cases) {
    FixedQueryData next(ResponseOf(c.responses));
    // Made anew for each case, since a mark left by one call would carry over into the next.
    Context ctx = status::InitSource(Context());
    EXPECT_TRUE(ErrorSourceQueryData(ctx, QueryDataRequest{}, next).ok()) << c.name;
    EXPECT_EQ(status::ErrorSourceFromContext(ctx).value(), c.want) << c.name;
  }
}

TEST(ErrorSourceQueryData, WholeCallErrorsAndMissingResponse) {
  Context ctx = status::InitSource(Context());
  Error down = status::DownstreamError(errors::New("gateway down"));
  FixedQueryData failing(down);
  auto got = ErrorSourceQueryData(ctx, QueryDataRequest{}, failing);
  ASSERT_FALSE(got.ok());
  // The handler's error comes back as the same error, not wrapped, once the context has been
  // marked.
  EXPECT_TRUE(got.error().SameAs(down));
  EXPECT_EQ(status::ErrorSourceFromContext(ctx), status::SourceDownstream);

  Context ctx2 = status::InitSource(Context());
  // With neither response nor error, this step passes the null on as a success and leaves the
  // source at "plugin".
  FixedQueryData neither(std::shared_ptr<QueryDataResponse>{});
  auto none = ErrorSourceQueryData(ctx2, QueryDataRequest{}, neither);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), nullptr);
  EXPECT_EQ(status::ErrorSourceFromContext(ctx2), status::SourcePlugin);
}

TEST(ErrorSourceQueryData, FailsWhenTheCallCannotBeMarked) {
  // An exceeded deadline counts as downstream, so the call has to be marked, and a bare Context
  // has nothing to hold the mark.
  FixedQueryData next(ResponseOf({{"A", {.Error = errors::DeadlineExceeded()}}}));
  auto got = ErrorSourceQueryData(Context(), QueryDataRequest{}, next);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "failed to set downstream status source: the provided context does not have a status source");

  // When the whole call failed, its own error text follows the marking error on a second line, so
  // the first cause is not lost.
  FixedQueryData failing(Error(status::DownstreamError(errors::New("down"))));
  auto whole = ErrorSourceQueryData(Context(), QueryDataRequest{}, failing);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().Message(),
            "failed to set downstream error source: the provided context does not have a status source\ndown");
}

}  // namespace
}  // namespace vontra::sdk::backend
