// The status source cell: one mutable Source per call, kept in the call context, through which the
// outer middlewares learn the final source of the call after the inner handlers return. The cell
// is not locked: it is written and read on the thread that runs the call (a handler that spreads
// work over threads sets it after that work has finished).
#pragma once

#include "sdk/context/context.h"
#include "sdk/errors/error.h"
#include "sdk/status/source.h"

namespace vontra::sdk::status {

// A child of `ctx` with a new cell holding "plugin". The entry of the middleware chain calls it at
// the start of every call.
Context InitSource(const Context& ctx);

// Overwrites the cell; "the provided context does not have a status source" when `ctx` has none.
errors::Error WithSource(const Context& ctx, const Source& source);

// The cell's value; "plugin" when `ctx` has no cell.
Source ErrorSourceFromContext(const Context& ctx);

// The whole-call error pass of the error-source middleware: marks the call "downstream" when
// `err` is a downstream error and returns `err`; when the mark cannot be set, returns "failed to
// set downstream error source: " and the join of that failure and `err`.
errors::Error handleDownstreamError(const Context& ctx, const errors::Error& err);

}  // namespace vontra::sdk::status
