/*
 * Classifies errors in two ways. The yes-or-no tests search the whole chain at once, while
 * statusFromError steps along it link by link and takes the first guess other than 500.
 * EffectiveStatus turns to the error only when the given status is not valid.
 */
#include "sdk/status/error_classification.h"

#include <cerrno>

#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"

namespace vontra::sdk::status {
namespace {

constexpr int kRpcCodeCanceled = 1;

bool isHTTPTimeoutError(const errors::Error& err) {
  if (errors::ChainTimeout(err) == true) return true;
  return errors::Is(err, errors::IODeadlineExceeded());
}

// The error a file-path, link or system-call wrapper reports for: what it wraps; else `err`.
const errors::Error& Underlying(const errors::Error& err) {
  if (const auto* wrapper = dynamic_cast<const errors::SystemCallError*>(err.node())) {
    if (const errors::Error* cause = wrapper->Unwrap(); cause != nullptr && *cause) return *cause;
  }
  return err;
}

// Needs a non-empty `err`, because its node is dereferenced; the loop in statusFromError checks
// that for each link.
bool ReportsTimeout(const errors::Error& err) {
  return err.node()->Timeout() == true || Underlying(err).node()->Timeout() == true;
}

// The permission-denied error itself, or an error number that stands for it, not further down.
bool IsPermission(const errors::Error& err) {
  const errors::Error& e = Underlying(err);
  return e.SameAs(errors::Permission()) || e.node()->Is(errors::Permission());
}

Status guessErrorStatus(const errors::Error& err) {
  static const errors::Error kConnectionRefused = errors::Errno(ECONNREFUSED);
  if (ReportsTimeout(err)) return StatusTimeout;
  if (IsPermission(err)) return StatusUnauthorized;
  // Unlike the two tests above, which look no deeper than Underlying, this one searches the whole
  // chain, so a refused connection far down already answers 502 at the outermost link.
  if (errors::Is(err, kConnectionRefused)) return StatusBadGateway;
  return StatusInternal;
}

}  // namespace

bool IsCancelledError(const errors::Error& err) {
  if (!err) return false;
  if (errors::Is(err, errors::Canceled())) return true;
  const auto* rpc = errors::As<errors::RpcStatusError>(err);
  return rpc != nullptr && rpc->code() == kRpcCodeCanceled;
}

bool IsDownstreamError(const errors::Error& err) {
  if (!err) return false;
  return errors::Is(err, DownstreamErrorProbe()) || isHTTPTimeoutError(err) || IsCancelledError(err);
}

Status statusFromError(const errors::Error& err) {
  const errors::Error* current = &err;
  while (current != nullptr && *current) {
    Status guess = guessErrorStatus(*current);
    // 500 means no answer yet: a plain wrapper around a permission failure guesses 500, then the
    // wrapped error gives 401.
    if (guess != StatusInternal) return guess;
    current = current->Unwrap();
  }
  return StatusInternal;
}

std::optional<Status> EffectiveStatus(Status status, const errors::Error& err) {
  // The error is consulted before 0 becomes 200, so an unset status with a timeout gives 504, not
  // 200.
  if (err && !status.IsValid()) status = statusFromError(err);
  if (status.IsValid()) return status;
  if (status == Status(0)) return StatusOK;
  return std::nullopt;
}

}  // namespace vontra::sdk::status
