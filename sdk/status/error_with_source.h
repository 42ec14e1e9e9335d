// ErrorWithSource: an error tagged with who is to blame for it. Its message is the wrapped error's
// message unchanged. Immutable like every error; any thread may use it.
#pragma once

#include "sdk/errors/error.h"
#include "sdk/status/source.h"

namespace vontra::sdk::status {

class ErrorWithSource final : public errors::ErrorNode {
 public:
  ErrorWithSource(status::Source source, errors::Error err);

  const status::Source& Source() const { return source_; }
  const status::Source& ErrorSource() const { return source_; }
  const errors::Error* Unwrap() const override { return err_ ? &err_ : nullptr; }
  // Matches any ErrorWithSource with the same source, whatever it wraps; so a search for
  // DownstreamErrorProbe() finds a downstream tag at any depth.
  bool Is(const errors::Error& target) const override;

 private:
  status::Source source_;
  errors::Error err_;
};

// `err` tagged with `source`.
errors::Error NewErrorWithSource(errors::Error err, Source source);
// `err` tagged "downstream" / "plugin".
errors::Error DownstreamError(errors::Error err);
errors::Error PluginError(errors::Error err);

// Search targets: an ErrorWithSource with the source and no wrapped error.
const errors::Error& DownstreamErrorProbe();
const errors::Error& PluginErrorProbe();

}  // namespace vontra::sdk::status
