/*
 * Builds the concrete error kinds and answers two questions about them: whether one matches a
 * target, and whether it reports a timeout. Each sentinel function hands out one shared object,
 * because SameAs compares nodes and not texts; the other factories make a fresh node per call.
 * ChainTimeout walks a chain and puts the timeout question to its nodes in turn.
 */
#include "sdk/errors/kinds.h"

#include <cerrno>
#include <cstring>

namespace vontra::sdk::errors {

const Error& Canceled() {
  static const Error kErr = New("context canceled");
  return kErr;
}

const Error& DeadlineExceeded() {
  static const Error kErr = Make<TimeoutError>("context deadline exceeded", true);
  return kErr;
}

const Error& IODeadlineExceeded() {
  static const Error kErr = Make<TimeoutError>("i/o timeout", true);
  return kErr;
}

const Error& Permission() {
  static const Error kErr = New("permission denied");
  return kErr;
}

Error NewTimeout(std::string message) { return Make<TimeoutError>(std::move(message), true); }

namespace {
std::string ErrnoText(int code) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  std::string out(text);
  // Lowers just the first letter, since the text usually follows an "op path: " prefix. The cast
  // to unsigned char is needed because tolower is undefined for negative values.
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}
}  // namespace

ErrnoError::ErrnoError(int code) : ErrorNode(ErrnoText(code)), code_(code) {}

std::optional<bool> ErrnoError::Timeout() const {
  return code_ == EAGAIN || code_ == EWOULDBLOCK || code_ == ETIMEDOUT;
}

bool ErrnoError::Is(const Error& target) const {
  // The sentinel carries no error number, so it is tested before numbers are compared. An empty
  // target has a null node, the cast below then gives null, and the answer is false.
  if (target.SameAs(Permission())) return code_ == EACCES || code_ == EPERM;
  const auto* other = dynamic_cast<const ErrnoError*>(target.node());
  return other != nullptr && other->code_ == code_;
}

Error Errno(int code) { return Make<ErrnoError>(code); }

namespace {
std::string SystemCallText(const std::string& op, const std::string& path, const Error& cause) {
  return path.empty() ? op + ": " + cause.Message() : op + " " + path + ": " + cause.Message();
}
}  // namespace

// The base class is initialised first, so the text is built before op, path and cause are moved
// into the members.
SystemCallError::SystemCallError(std::string op, std::string path, Error cause)
    : ErrorNode(SystemCallText(op, path, cause)),
      op_(std::move(op)),
      path_(std::move(path)),
      cause_(std::move(cause)) {}

// Asks the direct cause alone; an empty cause has no node to ask, so it gives no answer.
std::optional<bool> SystemCallError::Timeout() const { return cause_ ? cause_.node()->Timeout() : std::nullopt; }

Error SystemCall(std::string op, std::string path, Error cause) {
  return Make<SystemCallError>(std::move(op), std::move(path), std::move(cause));
}

ExitStatusError::ExitStatusError(int status, Error cause)
    : ErrorNode(cause.Message()), status_(status), cause_(std::move(cause)) {}

Error ExitStatus(int status, Error cause) { return Make<ExitStatusError>(status, std::move(cause)); }

std::string RpcCodeName(int code) {
  static const char* const kNames[] = {
      "OK",       "Canceled",        "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",   "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",      "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated",
  };
  // The names cover codes 0 to 16: 3 gives "InvalidArgument", 17 gives "Code(17)" and -1 gives
  // "Code(-1)".
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
  return "Code(" + std::to_string(code) + ")";
}

RpcStatusError::RpcStatusError(int code, std::string description, std::vector<RpcStatusDetail> details)
    : ErrorNode("rpc error: code = " + RpcCodeName(code) + " desc = " + description),
      code_(code),
      description_(std::move(description)),
      details_(std::move(details)) {}

Error RpcStatus(int code, std::string description, std::vector<RpcStatusDetail> details) {
  return Make<RpcStatusError>(code, std::move(description), std::move(details));
}

std::optional<bool> ChainTimeout(const Error& err) {
  std::optional<bool> timeout;
  Walk(err, [&](const Error& e) {
    // A false answer ends the walk just as true does. An ExitStatusError gives none, so the search
    // goes on to its cause; an ENOENT there answers false.
    timeout = e.node()->Timeout();
    return timeout.has_value();
  });
  return timeout;
}

}  // namespace vontra::sdk::errors
