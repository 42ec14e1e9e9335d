/*
 * Table tests for how an error is sorted: as cancelled, as downstream, and into an HTTP status.
 * Each row pairs an error with the expected answer, and the loop below the table prints the row's
 * name on a mismatch. Many rows differ only in how the error is wrapped, because the functions do
 * not search alike: the cancelled and downstream checks look inside joins, while the status lookup
 * finds a refused connection there but neither a timeout nor a permission failure.
 */
#include "sdk/status/error_classification.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"

namespace vontra::sdk::status {
namespace {

using errors::Error;

// A permission failure that also wraps another error (say, the timeout that caused it).
class PermissionWrapping final : public errors::ErrorNode {
 public:
  explicit PermissionWrapping(Error cause) : ErrorNode("access denied"), cause_(std::move(cause)) {}
  // Points into this node, so the cause may be used only while the node lives.
  const Error* Unwrap() const override { return &cause_; }
  // Matches the permission error alone; the wrapped cause is reached through Unwrap, which lets
  // the outer kind and the inner kind give different answers.
  bool Is(const Error& target) const override { return target.SameAs(errors::Permission()); }

 private:
  Error cause_;
};

// RPC code 1 counts as cancelled even when wrapped, code 4 does not. In the join of codes 14 and 1
// the answer comes from 14, so it is false. Text plays no part: a new error reading "context
// canceled" is not a cancellation.
TEST(IsCancelledError, Cases) {
  struct Case {
    const char* name;
    Error err;
    bool want;
  } cases[] = {
      {"none", Error(), false},
      {"context cancelled", errors::Canceled(), true},
      {"wrapped in a join", errors::Join({errors::New("a"), errors::Wrap(errors::Canceled(), "b")}), true},
      {"rpc cancelled", errors::Wrap(errors::RpcStatus(1, "client went away"), "call"), true},
      {"rpc deadline", errors::RpcStatus(4, "too slow"), false},
      // Only the first RPC status of the chain counts.
      {"first rpc status not cancelled", errors::Join({errors::RpcStatus(14, "x"), errors::RpcStatus(1, "y")}), false},
      {"deadline", errors::DeadlineExceeded(), false},
      {"same text, other error", errors::New("context canceled"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCancelledError(c.err), c.want) << c.name;
}

// A downstream tag, a cancellation or a timeout makes an error downstream. The tag is found at
// depth but must match exactly, so "Downstream" gives false. A plugin tag does not hide a
// cancellation or deadline beneath it. RPC code 4 alone is not taken for a deadline, and a refused
// connection is not downstream by itself, although statusFromError gives it 502.
TEST(IsDownstreamError, Cases) {
  struct Case {
    const char* name;
    Error err;
    bool want;
  } cases[] = {
      {"none", Error(), false},
      {"plain", errors::New("boom"), false},
      {"tag at depth", errors::Wrap(errors::Wrap(DownstreamError(errors::New("x")), "y"), "z"), true},
      {"plugin tag", PluginError(errors::New("x")), false},
      {"invalid tag", NewErrorWithSource(errors::New("x"), "Downstream"), false},
      {"deadline", errors::Wrap(errors::DeadlineExceeded(), "query"), true},
      {"net timeout", errors::NewTimeout("dial tcp: i/o timeout"), true},
      {"timeout errno", errors::SystemCall("read", "", errors::Errno(ETIMEDOUT)), true},
      {"explicitly not a timeout", errors::Make<errors::TimeoutError>("not a timeout", false), false},
      // The first error that can tell says no timeout, but the chain still holds the I/O deadline.
      {"io deadline behind a non-timeout",
       errors::Join({errors::Make<errors::TimeoutError>("no", false), errors::IODeadlineExceeded()}), true},
      {"cancelled", errors::Canceled(), true},
      {"cancelled inside plugin tag", PluginError(errors::Canceled()), true},
      {"timeout inside plugin tag", PluginError(errors::DeadlineExceeded()), true},
      {"rpc cancelled", errors::RpcStatus(1, "x"), true},
      {"rpc deadline code alone", errors::RpcStatus(4, "x"), false},
      {"refused connection", errors::Errno(ECONNREFUSED), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDownstreamError(c.err), c.want) << c.name;
}

// Timeouts give 504, permission failures 401, refused connections 502 and the remaining rows 500.
// Where two kinds are nested the outer one decides: PermissionWrapping around a timeout gives 401.
// EAGAIN counts as a timeout, ECONNRESET does not.
TEST(StatusFromError, Cases) {
  Error timeout = errors::NewTimeout("i/o timeout");
  Error plain = errors::New("boom");
  struct Case {
    const char* name;
    Error err;
    int want;
  } cases[] = {
      {"plain", plain, 500},
      {"timeout", timeout, 504},
      {"timeout three levels down", errors::Wrap(errors::Wrap(errors::Wrap(timeout, "a"), "b"), "c"), 504},
      {"timeout in a syscall wrapper", errors::SystemCall("read", "/dev/x", errors::Errno(EAGAIN)), 504},
      {"deadline", errors::Wrap(errors::DeadlineExceeded(), "query"), 504},
      {"permission", errors::Permission(), 401},
      {"wrapped permission", errors::Wrap(errors::Permission(), "open"), 401},
      {"EACCES in a path error", errors::SystemCall("open", "/etc/shadow", errors::Errno(EACCES)), 401},
      {"EPERM", errors::Errno(EPERM), 401},
      {"permission wrapping a timeout: outermost wins", errors::Make<PermissionWrapping>(timeout), 401},
      {"refused", errors::Wrap(errors::SystemCall("connect", "", errors::Errno(ECONNREFUSED)), "dial"), 502},
      {"refused inside a join", errors::Join({plain, errors::Errno(ECONNREFUSED)}), 502},
      {"join of timeout and plain is not descended", errors::Join({timeout, plain}), 500},
      {"join of permission is not descended", errors::Join({errors::Permission()}), 500},
      {"reset", errors::Errno(ECONNRESET), 500},
      {"explicitly not a timeout", errors::Make<errors::TimeoutError>("x", false), 500},
  };
  for (const auto& c : cases) EXPECT_EQ(statusFromError(c.err).value(), c.want) << c.name;
}

// A valid status is kept whatever the error: 404 with a timeout stays 404. Otherwise the error
// decides, so 700 with the same timeout becomes 504. Without an error, 0 becomes 200 and other
// invalid values such as 42 leave the status unset.
TEST(EffectiveStatus, Cases) {
  Error timeout = errors::NewTimeout("slow");
  struct Case {
    const char* name;
    int status;
    Error err;
    std::optional<int> want;
  } cases[] = {
      {"0, no error", 0, Error(), 200},
      {"valid, no error", 201, Error(), 201},
      {"700, no error: unset", 700, Error(), std::nullopt},
      {"42, no error: unset", 42, Error(), std::nullopt},
      {"0 with error", 0, timeout, 504},
      {"700 with error", 700, timeout, 504},
      {"valid with error is kept", 404, timeout, 404},
      {"plain error", 0, errors::New("x"), 500},
  };
  for (const auto& c : cases) {
    std::optional<Status> got = EffectiveStatus(c.status, c.err);
    // Unpacked to an int so that an unset status can be compared with the nullopt in the table.
    std::optional<int> got_int = got ? std::optional<int>(got->value()) : std::nullopt;
    EXPECT_EQ(got_int, c.want) << c.name;
  }
}

}  // namespace
}  // namespace vontra::sdk::status
