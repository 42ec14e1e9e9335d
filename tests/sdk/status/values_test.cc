/*
 * Tests the small value types: the error source, the HTTP status and the request status. Source
 * and Status accept any raw value, report whether it is valid and fall back to a default text when
 * it is not, so printing one never shows that it was invalid.
 */
#include <gtest/gtest.h>

#include "sdk/errors/kinds.h"
#include "sdk/status/request_status.h"
#include "sdk/status/source.h"
#include "sdk/status/status.h"

namespace vontra::sdk::status {
namespace {

// Validity is an exact match: other letter case or a trailing space fails. Text and raw value then
// differ, as "Downstream" prints as "plugin" while value() still returns "Downstream".
TEST(Source, ValidityAndText) {
  struct Case {
    const char* value;
    bool valid;
    const char* text;
  } cases[] = {
      {"plugin", true, "plugin"}, {"downstream", true, "downstream"}, {"Downstream", false, "plugin"},
      {"", false, "plugin"},      {"downstream ", false, "plugin"},
  };
  for (const auto& c : cases) {
    Source source(c.value);
    EXPECT_EQ(source.IsValid(), c.valid) << c.value;
    EXPECT_EQ(source.String(), c.text) << c.value;
    EXPECT_EQ(source.value(), c.value);  // the raw text is kept
  }
  EXPECT_TRUE(Source().empty());
}

// The valid range is 100 to 599 inclusive, tested on both sides of each end. The text for 500
// doubles as the fallback, so it does not show validity: 599 and 600 print alike.
TEST(Status, ValidityAndReasonPhrase) {
  struct Case {
    int value;
    bool valid;
    const char* text;
  } cases[] = {
      {0, false, "Internal Server Error"},
      {99, false, "Internal Server Error"},
      {100, true, "Continue"},
      {200, true, "OK"},
      {401, true, "Unauthorized"},
      {404, true, "Not Found"},
      {418, true, "I'm a teapot"},
      {500, true, "Internal Server Error"},
      {502, true, "Bad Gateway"},
      {504, true, "Gateway Timeout"},
      {599, true, "Internal Server Error"},  // valid, but no phrase
      {600, false, "Internal Server Error"},
      {-200, false, "Internal Server Error"},
  };
  for (const auto& c : cases) {
    Status status(c.value);
    EXPECT_EQ(status.IsValid(), c.valid) << c.value;
    EXPECT_EQ(status.String(), c.text) << c.value;
  }
}

TEST(RequestStatus, TextsAndPlainCallRule) {
  EXPECT_EQ(String(RequestStatusOK), "ok");
  EXPECT_EQ(String(RequestStatusCancelled), "cancelled");
  EXPECT_EQ(String(RequestStatusError), "error");
  // Values outside the enumerators give an empty text.
  EXPECT_EQ(String(static_cast<RequestStatus>(3)), "");
  EXPECT_EQ(String(static_cast<RequestStatus>(-1)), "");

  EXPECT_EQ(RequestStatusFromError(errors::Error()), RequestStatusOK);
  EXPECT_EQ(RequestStatusFromError(errors::Wrap(errors::Canceled(), "query: context canceled")),
            RequestStatusCancelled);
  EXPECT_EQ(RequestStatusFromError(errors::RpcStatus(1, "gone")), RequestStatusCancelled);
  // Running out of time is an error here, not a cancellation, unlike RPC code 1 above.
  EXPECT_EQ(RequestStatusFromError(errors::DeadlineExceeded()), RequestStatusError);
  EXPECT_EQ(RequestStatusFromError(errors::New("boom")), RequestStatusError);
}

}  // namespace
}  // namespace vontra::sdk::status
