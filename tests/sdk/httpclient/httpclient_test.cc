/*
 * Drives the middleware chain with lambdas in place of the network. Middlewares are added to a
 * Context, Chain wraps them around the final round tripper, and calling the result sends a request
 * through them all. One test reads the order from a header, the other renders the recorded
 * exchanges as HAR and parses the JSON back.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include "sdk/httpclient/contextual_middleware.h"
#include "sdk/httpclient/har_recorder.h"

namespace vontra::sdk::backend::httpclient {
namespace {

// Adds its name to a header, so the order of the chain shows in the request.
class Tag final : public Middleware {
 public:
  explicit Tag(std::string name) : name_(std::move(name)) {}
  std::string_view Name() const override { return name_; }
  errors::Result<Response> RoundTrip(const ClientOptions&, Request& req, const RoundTripper& next) const override {
    // The name is added before next runs, so an outer middleware's name comes ahead of an inner
    // one's.
    req.Header["X-Order"].push_back(name_);
    return next(req);
  }

 private:
  std::string name_;
};

TEST(ContextualMiddleware, ChainRunsOutermostFirst) {
  Context ctx = WithContextualMiddleware(Context(), std::make_shared<Tag>("a"));
  ctx = WithContextualMiddleware(ctx, std::make_shared<Tag>("b"));
  std::vector<std::string> seen;
  // The innermost step copies the header out, as it sees the request after both tags: the first
  // one added to the context is the outermost.
  auto rt = Chain(ctx, ClientOptions{}, [&](Request& req) -> errors::Result<Response> {
    seen = req.Header["X-Order"];
    return Response{200, {}, "ok"};
  });
  Request req{"GET", "http://x", {}, ""};
  EXPECT_EQ(rt(req)->Body, "ok");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ContextualMiddlewares(Context()).empty());
}

TEST(HARRecorder, RecordsExchangesWithinTheLimits) {
  // At most 4 bytes are kept per body and 6 in total. The request body takes "requ", which leaves
  // 2 bytes for the response, "re".
  auto recorder = std::make_shared<HARRecorder>(4, 6);
  EXPECT_TRUE(recorder->Empty());
  Context ctx = WithContextualMiddleware(Context(), NewHARCaptureMiddleware(recorder));
  int calls = 0;
  auto rt = Chain(ctx, ClientOptions{}, [&](Request&) -> errors::Result<Response> {
    // The second exchange fails, and must still be recorded, with the error text in place of an
    // answer.
    if (++calls == 2) return errors::New("connection \"refused\"");
    return Response{201, {{"Content-Type", {"text/plain"}}}, "response-body"};
  });
  Request post{"POST", "http://db/q?a=1", {{"Accept", {"*/*"}}}, "request-body"};
  (void)rt(post);
  Request get{"GET", "http://db/h", {}, ""};
  (void)rt(get);
  ASSERT_FALSE(recorder->Empty());

  auto har = recorder->Render();
  ASSERT_TRUE(har.ok()) << har.error().Message();
  // The parser owns the parsed document, so it has to outlive each element read from it below.
  simdjson::dom::parser parser;
  simdjson::dom::element doc = parser.parse(*har);
  EXPECT_EQ(std::string_view(doc["log"]["version"]), "1.2");
  simdjson::dom::array entries = doc["log"]["entries"];
  ASSERT_EQ(entries.size(), 2u);
  auto first = entries.at(0);
  EXPECT_EQ(std::string_view(first["request"]["method"]), "POST");
  EXPECT_EQ(std::string_view(first["request"]["postData"]["text"]), "requ");  // per-body limit
  EXPECT_EQ(int64_t(first["response"]["status"]), 201);
  EXPECT_EQ(std::string_view(first["response"]["content"]["text"]), "re");  // total limit
  // The quotes in the message come back intact only if the recorder escaped them in its JSON.
  EXPECT_EQ(std::string_view(entries.at(1)["response"]["_error"]), "connection \"refused\"");
}

}  // namespace
}  // namespace vontra::sdk::backend::httpclient
