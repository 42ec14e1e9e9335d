/*
 * Tests the error source that a context carries in a shared cell. InitSource installs a cell that
 * starts as plugin, WithSource overwrites it, and contexts derived from that one read and write
 * the same cell until InitSource is called again. handleDownstreamError uses this to mark a call
 * while handing its error back.
 */
#include "sdk/status/source_cell.h"

#include <gtest/gtest.h>

#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"

namespace vontra::sdk::status {
namespace {

// An unrelated value, used to show that the cell is found through derived contexts and not
// invented when absent.
const ContextKey<int> kOtherKey("other");

TEST(SourceCell, StartsAsPluginAndInnerWritesAreSeenOutside) {
  Context outer = InitSource(Context());
  EXPECT_EQ(ErrorSourceFromContext(outer), SourcePlugin);
  // An inner handler derives its own context; the cell is shared.
  Context inner = WithCancel(outer.WithValue(kOtherKey, 1)).first;
  // WithSource returns an error, so false means that the write succeeded.
  EXPECT_FALSE(WithSource(inner, SourceDownstream));
  EXPECT_EQ(ErrorSourceFromContext(outer), SourceDownstream);
  // A fresh cell further in does not leak out.
  Context nested = InitSource(inner);
  EXPECT_EQ(ErrorSourceFromContext(nested), SourcePlugin);
  EXPECT_FALSE(WithSource(nested, SourcePlugin));
  EXPECT_EQ(ErrorSourceFromContext(outer), SourceDownstream);
}

TEST(SourceCell, ContextWithoutCell) {
  Context bare = Context().WithValue(kOtherKey, 1);
  EXPECT_EQ(ErrorSourceFromContext(bare), SourcePlugin);
  EXPECT_EQ(WithSource(bare, SourceDownstream).Message(), "the provided context does not have a status source");
  // The failed write leaves no trace; plugin is the answer without a cell.
  EXPECT_EQ(ErrorSourceFromContext(bare), SourcePlugin);
}

TEST(HandleDownstreamError, MarksTheCallOnlyForDownstreamErrors) {
  struct Case {
    const char* name;
    errors::Error err;
    bool downstream;
  } cases[] = {
      {"plain", errors::New("boom"), false},
      {"plugin tag", PluginError(errors::New("boom")), false},
      {"downstream tag", errors::Wrap(DownstreamError(errors::New("refused")), "connect"), true},
      {"deadline", errors::DeadlineExceeded(), true},
      {"cancelled behind plugin tag", PluginError(errors::Canceled()), true},
  };
  for (const auto& c : cases) {
    // A fresh cell for each row, since a downstream mark from one row would still be set in the
    // next.
    Context ctx = InitSource(Context());
    errors::Error got = handleDownstreamError(ctx, c.err);
    EXPECT_TRUE(got.SameAs(c.err)) << c.name;
    EXPECT_EQ(ErrorSourceFromContext(ctx), c.downstream ? SourceDownstream : SourcePlugin) << c.name;
  }
  // No error in gives no error out.
  EXPECT_FALSE(handleDownstreamError(InitSource(Context()), errors::Error()));
}

TEST(HandleDownstreamError, WithoutCellJoinsTheFailureAndTheError) {
  errors::Error err = DownstreamError(errors::New("gateway down"));
  errors::Error got = handleDownstreamError(Context(), err);
  EXPECT_EQ(got.Message(),
            "failed to set downstream error source: the provided context does not have a status source\n"
            "gateway down");
  // The join keeps the original error matchable, so callers can still classify it after the cell
  // write failed.
  EXPECT_TRUE(errors::Is(got, err));
  EXPECT_TRUE(errors::Is(got, DownstreamErrorProbe()));
  // A plain error needs no mark, so a missing cell does not matter.
  errors::Error plain = errors::New("boom");
  EXPECT_TRUE(handleDownstreamError(Context(), plain).SameAs(plain));
}

}  // namespace
}  // namespace vontra::sdk::status
