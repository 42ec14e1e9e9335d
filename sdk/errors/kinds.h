// The kinds of error that the classification of failures looks for: call-context cancellation and
// deadline, timeouts, operating-system error numbers and their wrappers, and RPC statuses; and the
// request to end the process with a status. All are immutable values; any thread may use them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sdk/errors/error.h"

namespace vontra::sdk::errors {

// The error of a call context that was cancelled: "context canceled".
const Error& Canceled();
// The error of a call context whose deadline passed: "context deadline exceeded". It reports a
// timeout.
const Error& DeadlineExceeded();
// An I/O operation whose deadline passed: "i/o timeout". It reports a timeout.
const Error& IODeadlineExceeded();
// "permission denied"; error numbers EACCES and EPERM match it.
const Error& Permission();

// An error that reports itself as a timeout (or explicitly not).
class TimeoutError final : public ErrorNode {
 public:
  TimeoutError(std::string message, bool timeout) : ErrorNode(std::move(message)), timeout_(timeout) {}
  std::optional<bool> Timeout() const override { return timeout_; }

 private:
  bool timeout_;
};
Error NewTimeout(std::string message);

// An operating-system error number. The numbers of "would block" and "timed out" report a timeout;
// it matches Permission() for EACCES and EPERM, and any ErrnoError with the same number.
class ErrnoError final : public ErrorNode {
 public:
  explicit ErrnoError(int code);
  int code() const { return code_; }
  std::optional<bool> Timeout() const override;
  bool Is(const Error& target) const override;

 private:
  int code_;
};
Error Errno(int code);

// A failed file-path, link or system-call operation: "<op> <path>: <cause>", or "<op>: <cause>"
// without a path. It reports a timeout when its cause does.
class SystemCallError final : public ErrorNode {
 public:
  SystemCallError(std::string op, std::string path, Error cause);
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  const Error* Unwrap() const override { return &cause_; }
  std::optional<bool> Timeout() const override;

 private:
  std::string op_;
  std::string path_;
  Error cause_;
};
Error SystemCall(std::string op, std::string path, Error cause);

// One detail of an RPC status: a packed protobuf Any.
struct RpcStatusDetail {
  std::string type_url;
  std::string value;
};

// An RPC status: its code, its message and its details. The message reads
// "rpc error: code = <CodeName> desc = <message>".
class RpcStatusError final : public ErrorNode {
 public:
  RpcStatusError(int code, std::string description, std::vector<RpcStatusDetail> details = {});
  int code() const { return code_; }
  const std::string& description() const { return description_; }
  const std::vector<RpcStatusDetail>& details() const { return details_; }

 private:
  int code_;
  std::string description_;
  std::vector<RpcStatusDetail> details_;
};
Error RpcStatus(int code, std::string description, std::vector<RpcStatusDetail> details = {});

// A step of the start-up that ends the process: it has already said why (on standard error or in
// the log), so the entry exits with `status` and writes nothing more. Its message is the cause's.
class ExitStatusError final : public ErrorNode {
 public:
  ExitStatusError(int status, Error cause);
  int status() const { return status_; }
  const Error* Unwrap() const override { return &cause_; }

 private:
  int status_;
  Error cause_;
};
Error ExitStatus(int status, Error cause);

// The upper camel case name of an RPC status code ("InvalidArgument"); "Code(<n>)" for others.
std::string RpcCodeName(int code);

// The timeout report of the first error in the chain that can tell; nullopt when none can.
std::optional<bool> ChainTimeout(const Error& err);

}  // namespace vontra::sdk::errors
