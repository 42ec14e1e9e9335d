/*
 * Checks the error values and the chains built from them. New, Errno and the other makers create
 * single errors, Wrap puts a new message over a cause, and Join holds several side by side. Is and
 * As search such a chain, and ChainTimeout asks it for a timeout verdict. Result carries either a
 * value or one of these errors.
 */
#include "sdk/errors/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "sdk/errors/kinds.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::errors {
namespace {

TEST(Error, EmptyMeansNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "");
  // Empty matches only empty, so a missing error is not mistaken for a sentinel.
  EXPECT_TRUE(Is(none, Error()));
  EXPECT_FALSE(Is(none, Canceled()));
  EXPECT_EQ(As<ErrnoError>(none), nullptr);
}

TEST(Error, WrapKeepsCauseReachableAndMessageAsGiven) {
  Error base = New("boom");
  // The cause's text appears only because the format asks for it; wrapping adds none by itself.
  Error wrapped = Wrapf(base, "failed to run: {}", base);
  EXPECT_EQ(wrapped.Message(), "failed to run: boom");
  ASSERT_NE(wrapped.Unwrap(), nullptr);
  EXPECT_TRUE(wrapped.Unwrap()->SameAs(base));
  EXPECT_TRUE(Is(Wrap(wrapped, "outer"), base));
  // Two errors with the same text are still different errors.
  EXPECT_FALSE(Is(wrapped, New("boom")));
}

TEST(Error, JoinSkipsEmptyAndSearchesEveryMember) {
  EXPECT_FALSE(Join({Error(), Error()}));
  Error a = New("a");
  Error refused = Errno(ECONNREFUSED);
  Error joined = Join({a, Error(), Wrap(refused, "dial")});
  // One line per member, with the empty one skipped. The second reads just "dial" because Wrap
  // does not append its cause.
  EXPECT_EQ(joined.Message(), "a\ndial");
  EXPECT_EQ(joined.Unwrap(), nullptr);  // a join wraps no single error
  EXPECT_TRUE(Is(joined, a));
  // System errors match by code, so a newly made one is enough, unlike errors from New.
  EXPECT_TRUE(Is(joined, Errno(ECONNREFUSED)));
  EXPECT_FALSE(Is(joined, Errno(ECONNRESET)));
  const ErrnoError* found = As<ErrnoError>(Wrap(joined, "outer"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code(), ECONNREFUSED);
}

TEST(Error, AsFindsTheFirstOfItsKindDepthFirst) {
  Error inner = RpcStatus(5, "inner");
  Error outer = RpcStatus(1, "outer");
  // The wrapped outer status lies one level deeper than inner but in the first member. A search by
  // level would return code 5; depth first returns 1.
  Error chain = Join({Wrap(outer, "x"), inner});
  const auto* status = As<RpcStatusError>(chain);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->code(), 1);
}

TEST(Kinds, TimeoutContract) {
  struct Case {
    const char* name;
    Error err;
    // No value means that nothing in the chain has a say on timeouts, which differs from an error
    // that answers false.
    std::optional<bool> timeout;
  };
  const Case cases[] = {
      {"plain", New("x"), std::nullopt},
      {"deadline", DeadlineExceeded(), true},
      {"io deadline", IODeadlineExceeded(), true},
      {"canceled", Canceled(), std::nullopt},
      {"etimedout", Errno(ETIMEDOUT), true},
      {"eagain", Errno(EAGAIN), true},
      {"econnrefused", Errno(ECONNREFUSED), false},
      {"syscall around timeout", SystemCall("read", "", Errno(ETIMEDOUT)), true},
      {"wrapped deadline three deep", Wrap(Wrap(Wrap(DeadlineExceeded(), "a"), "b"), "c"), true},
      {"first reporter wins", Wrap(Make<TimeoutError>("no", false), "x"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChainTimeout(c.err), c.timeout) << c.name;
  }
}

TEST(Kinds, PermissionMatchesErrnoAndSystemCallWrappers) {
  EXPECT_TRUE(Is(Errno(EACCES), Permission()));
  EXPECT_TRUE(Is(Errno(EPERM), Permission()));
  EXPECT_FALSE(Is(Errno(ENOENT), Permission()));
  // The text is operation, target and cause. An empty target drops out together with its space, as
  // in "dial: x".
  Error open = SystemCall("open", "/etc/shadow", Errno(EACCES));
  EXPECT_EQ(open.Message(), "open /etc/shadow: permission denied");
  EXPECT_TRUE(Is(open, Permission()));
  EXPECT_EQ(SystemCall("dial", "", New("x")).Message(), "dial: x");
}

TEST(Kinds, RpcStatusText) {
  EXPECT_EQ(RpcStatus(3, "bad").Message(), "rpc error: code = InvalidArgument desc = bad");
  EXPECT_EQ(RpcStatus(4, "").Message(), "rpc error: code = DeadlineExceeded desc = ");
  EXPECT_EQ(RpcCodeName(16), "Unauthenticated");
  EXPECT_EQ(RpcCodeName(1), "Canceled");
  // Codes past the last named one, 16, print as a number.
  EXPECT_EQ(RpcCodeName(17), "Code(17)");
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 4;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  EXPECT_FALSE(good.error());
  Result<std::string> bad = New("nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "nope");
  EXPECT_THROW((void)bad.value(), std::logic_error);
  // An empty error would leave the result with neither value nor error, so construction refuses
  // it.
  EXPECT_THROW(Result<int>{Error{}}, std::logic_error);
}

}  // namespace
}  // namespace vontra::sdk::errors
