#include "sdk/status/source_cell.h"

#include <memory>

#include "sdk/status/error_classification.h"

namespace vontra::sdk::status {
namespace {

// The context holds a reference to the cell, so every context derived from the one that received
// it sees the same cell.
const ContextKey<std::shared_ptr<Source>> sourceCtxKey("status source");

}  // namespace

Context InitSource(const Context& ctx) { return ctx.WithValue(sourceCtxKey, std::make_shared<Source>(SourcePlugin)); }

errors::Error WithSource(const Context& ctx, const Source& source) {
  const std::shared_ptr<Source>* cell = ctx.Value(sourceCtxKey);
  if (cell == nullptr || *cell == nullptr) return errors::New("the provided context does not have a status source");
  **cell = source;
  return errors::Error();
}

Source ErrorSourceFromContext(const Context& ctx) {
  const std::shared_ptr<Source>* cell = ctx.Value(sourceCtxKey);
  if (cell == nullptr || *cell == nullptr) return Source(SourcePlugin);
  return **cell;
}

errors::Error handleDownstreamError(const Context& ctx, const errors::Error& err) {
  if (!err) return errors::Error();
  if (!IsDownstreamError(err)) return err;
  if (errors::Error failed = WithSource(ctx, SourceDownstream)) {
    errors::Error joined = errors::Join({failed, err});
    return errors::Wrapf(joined, "failed to set downstream error source: {}", joined);
  }
  return err;
}

}  // namespace vontra::sdk::status
