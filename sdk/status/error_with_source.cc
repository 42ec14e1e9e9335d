/*
 * Tags errors with a source that a chain search can find again. Since Is compares sources alone,
 * one shared probe that wraps nothing can stand for every error with that source.
 */
#include "sdk/status/error_with_source.h"

#include <utility>

namespace vontra::sdk::status {

// The base is initialized before the members, so the message is read while `err` is still whole,
// before it is moved into err_.
ErrorWithSource::ErrorWithSource(status::Source source, errors::Error err)
    : ErrorNode(err.Message()), source_(std::move(source)), err_(std::move(err)) {}

bool ErrorWithSource::Is(const errors::Error& target) const {
  const auto* other = dynamic_cast<const ErrorWithSource*>(target.node());
  return other != nullptr && other->source_ == source_;
}

errors::Error NewErrorWithSource(errors::Error err, Source source) {
  return errors::Make<ErrorWithSource>(std::move(source), std::move(err));
}

errors::Error DownstreamError(errors::Error err) { return NewErrorWithSource(std::move(err), SourceDownstream); }

errors::Error PluginError(errors::Error err) { return NewErrorWithSource(std::move(err), SourcePlugin); }

const errors::Error& DownstreamErrorProbe() {
  // Built on the first call and kept, so the returned reference stays valid for later searches.
  static const errors::Error kProbe = NewErrorWithSource(errors::Error(), SourceDownstream);
  return kProbe;
}

const errors::Error& PluginErrorProbe() {
  static const errors::Error kProbe = NewErrorWithSource(errors::Error(), SourcePlugin);
  return kProbe;
}

}  // namespace vontra::sdk::status
