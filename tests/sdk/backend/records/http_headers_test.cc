/*
 * Pins how request records store HTTP headers in two shapes: a text map with one value per name,
 * where ordinary headers carry an "http_" prefix, and a multimap of value lists. Tests fill
 * Headers directly or through the setter, then read back through getters that ignore case, so
 * stored spelling and lookup spelling are checked separately.
 */
#include "sdk/backend/records/http_headers.h"

#include <gtest/gtest.h>

#include "sdk/backend/records/check_health.h"
#include "sdk/backend/records/query_data.h"
#include "sdk/backend/records/resource.h"
#include "sdk/backend/records/stream.h"

namespace vontra::sdk::backend {
namespace {

// A capital follows the start and each hyphen, and other letters are lowered. An underscore starts
// no new word, so "http_foo" gains one capital. One byte outside the token set leaves the entire
// name as it was.
TEST(CanonicalHeaderKey, Forms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"x-id-token", "X-Id-Token"},
      {"CONTENT-TYPE", "Content-Type"},
      {"http_foo", "Http_foo"},
      {"a--b", "A--B"},
      {"x-1a", "X-1a"},
      {"", ""},
      {"bad key", "bad key"},  // a space: unchanged
      {"bad:key", "bad:key"},  // outside the token set: unchanged
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
}

TEST(TextMapHeaders, SetCreatesPrefixedKeyAndGetIsCaseInsensitive) {
  QueryDataRequest req;
  req.SetHTTPHeader("Content-Type", "a");
  EXPECT_EQ(req.Headers, (TextHeaders{{"http_Content-Type", "a"}}));
  EXPECT_EQ(req.GetHTTPHeader("content-type"), "a");
  EXPECT_EQ(req.GetHTTPHeader("CONTENT-TYPE"), "a");
  EXPECT_EQ(req.GetHTTPHeader("Accept"), "");
}

// Authorization, Cookie and X-Id-Token count as headers without the prefix, however they are
// spelled, while "foo" is dropped for lacking it.
TEST(TextMapHeaders, GetHTTPHeadersKeepsOnlyHeaders) {
  CheckHealthRequest req;
  req.Headers = {
      {"authorization", "x"}, {"http_foo", "y"},   {"foo", "not a header"},
      {"COOKIE", "c"},        {"X-ID-TOKEN", "t"}, {"HTTP_bar", "wrong prefix case"},
  };
  EXPECT_EQ(req.GetHTTPHeaders(),
            (HTTPHeaders{{"Authorization", {"x"}}, {"Cookie", {"c"}}, {"Foo", {"y"}}, {"X-Id-Token", {"t"}}}));
}

TEST(TextMapHeaders, LaterEntryForSameHeaderReplacesEarlier) {
  // Map order: "Authorization" < "http_authorization", so the prefixed one wins.
  TextHeaders headers{{"Authorization", "plain"}, {"http_authorization", "prefixed"}};
  EXPECT_EQ(GetTextMapHTTPHeaders(headers), (HTTPHeaders{{"Authorization", {"prefixed"}}}));
}

// Uppercase bytes sort before lowercase, so "FOO" goes first and "http_foo" survives the call.
// Names match in full: "foo" leaves "http_foobar" alone.
TEST(TextMapHeaders, DeleteRemovesAtMostOneMatchingEntry) {
  struct Case {
    const char* name;
    TextHeaders before;
    std::string key;
    TextHeaders after;
  } cases[] = {
      {"prefixed", {{"http_foo", "1"}, {"bar", "2"}}, "Foo", {{"bar", "2"}}},
      {"plain upper", {{"FOO", "1"}}, "Foo", {}},
      {"only the first", {{"FOO", "1"}, {"http_foo", "2"}}, "foo", {{"http_foo", "2"}}},
      {"no match", {{"http_foobar", "1"}}, "foo", {{"http_foobar", "1"}}},
      {"empty map", {}, "foo", {}},
  };
  for (auto& c : cases) {
    RunStreamRequest req;
    req.Headers = c.before;
    req.DeleteHTTPHeader(c.key);
    EXPECT_EQ(req.Headers, c.after) << c.name;
  }
}

TEST(MultiMapHeaders, SetGetDelete) {
  CallResourceRequest req;
  req.SetHTTPHeader("x-custom", "a");
  EXPECT_EQ(req.Headers, (HTTPHeaders{{"x-custom", {"a"}}}));
  req.SetHTTPHeader("x-custom", "b");  // replaces, does not append
  EXPECT_EQ(req.Headers, (HTTPHeaders{{"x-custom", {"b"}}}));

  req.Headers = {{"ACCEPT", {"1"}}, {"accept", {"2", "3"}}, {"Other", {}}};
  // Spellings of one name merge in key order, "ACCEPT" before "accept", giving 1, 2, 3. A single
  // lookup returns the first value, and an empty list reads the same as a missing header.
  EXPECT_EQ(req.GetHTTPHeaders(), (HTTPHeaders{{"Accept", {"1", "2", "3"}}, {"Other", {}}}));
  EXPECT_EQ(req.GetHTTPHeader("Accept"), "1");
  EXPECT_EQ(req.GetHTTPHeader("other"), "");
  EXPECT_EQ(req.GetHTTPHeader("missing"), "");

  req.DeleteHTTPHeader("aCCept");
  EXPECT_EQ(req.Headers, (HTTPHeaders{{"accept", {"2", "3"}}, {"Other", {}}}));
  req.DeleteHTTPHeader("nothing");
  EXPECT_EQ(req.Headers.size(), 2u);
}

}  // namespace
}  // namespace vontra::sdk::backend
