/*
 * Builds the plain, wrapping and joined errors behind the Error handle, and searches a chain by
 * identity or by a kind's own match. Wrap and Join sort out empty inputs before making a node, so
 * the nodes built here hold only non-empty errors.
 */
#include "sdk/errors/error.h"

namespace vontra::sdk::errors {
namespace {

class PlainError final : public ErrorNode {
 public:
  using ErrorNode::ErrorNode;
};

class WrapError final : public ErrorNode {
 public:
  WrapError(std::string message, Error cause) : ErrorNode(std::move(message)), cause_(std::move(cause)) {}
  const Error* Unwrap() const override { return &cause_; }

 private:
  Error cause_;
};

class JoinError final : public ErrorNode {
 public:
  JoinError(std::string message, std::vector<Error> members)
      : ErrorNode(std::move(message)), members_(std::move(members)) {}
  std::span<const Error> Members() const override { return members_; }

 private:
  std::vector<Error> members_;
};

}  // namespace

const std::string& Error::Message() const {
  static const std::string kEmpty;
  return node_ ? node_->Message() : kEmpty;
}

Error New(std::string message) { return Make<PlainError>(std::move(message)); }

Error Wrap(Error cause, std::string message) {
  if (!cause) return New(std::move(message));
  return Make<WrapError>(std::move(message), std::move(cause));
}

Error Join(std::vector<Error> errs) {
  // Filtering first keeps stray newlines out of the message: empty, "a", "b" gives two members and
  // "a\nb".
  std::erase_if(errs, [](const Error& e) { return !e; });
  if (errs.empty()) return Error();
  std::string message;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) message += '\n';
    message += errs[i].Message();
  }
  return Make<JoinError>(std::move(message), std::move(errs));
}

bool Is(const Error& err, const Error& target) {
  // An empty target matches only an empty err; Walk skips empty errors, so e.node() below is not
  // null.
  if (!target) return !err;
  return Walk(err, [&](const Error& e) { return e.SameAs(target) || e.node()->Is(target); });
}

}  // namespace vontra::sdk::errors
