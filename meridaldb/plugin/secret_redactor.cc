/*
 * Redacts by plain substring replacement over a snapshot of the known secrets: the fixed ones, set
 * at construction, and the fetched tokens, a queue guarded by the mutex. The error overload runs
 * the text overload on the message and builds a new error only when the text changed.
 */
#include "meridaldb/plugin/secret_redactor.h"

#include <algorithm>

#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"

namespace vontra::meridaldb::plugin {

namespace {

// Replaces each occurrence of `secret`; longer secrets go first so that a secret that holds another
// is replaced whole.
void ReplaceAll(std::string& text, std::string_view secret) {
  if (secret.size() < SecretRedactor::kMinSecretLength) return;
  // The search resumes after the inserted marker; otherwise a secret such as "redacted" would
  // match inside the marker again and the loop would not end.
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedactedMarker.size())) {
    text.replace(at, secret.size(), kRedactedMarker);
  }
}

}  // namespace

SecretRedactor::SecretRedactor(std::vector<std::string> fixed) : fixed_(std::move(fixed)) {}

void SecretRedactor::AddFetched(std::string token) {
  if (token.empty()) return;
  std::lock_guard lock(mu_);
  fetched_.push_back(std::move(token));
  if (fetched_.size() > kRememberedTokens) fetched_.pop_front();
}

std::string SecretRedactor::Redact(std::string_view text) const {
  std::vector<std::string> secrets(fixed_.begin(), fixed_.end());
  {
    // The lock covers only the copying; sorting and replacing work on the local list.
    std::lock_guard lock(mu_);
    secrets.insert(secrets.end(), fetched_.begin(), fetched_.end());
  }
  // With "abcd" and "abcdef" both known, the opposite order would turn "abcdef" into
  // "[redacted]ef".
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const std::string& s : secrets) ReplaceAll(out, s);
  return out;
}

sdk::errors::Error SecretRedactor::Redact(const sdk::errors::Error& err) const {
  if (!err) return err;
  std::string text = Redact(err.Message());
  if (text == err.Message()) return err;
  // The new error keeps what callers classify by: a cancellation or deadline, and the source.
  namespace errors = sdk::errors;
  errors::Error out = errors::New(text);
  if (errors::Is(err, errors::Canceled())) {
    out = errors::Wrapf(errors::Canceled(), "{}", text);
  } else if (errors::Is(err, errors::DeadlineExceeded())) {
    out = errors::Wrapf(errors::DeadlineExceeded(), "{}", text);
  }
  // The source goes on last, around the cancellation or deadline. Downstream is tested first, so
  // an error that matches both probes leaves as downstream.
  if (errors::Is(err, sdk::status::DownstreamErrorProbe())) return sdk::status::DownstreamError(out);
  if (errors::Is(err, sdk::status::PluginErrorProbe())) return sdk::status::PluginError(out);
  return out;
}

}  // namespace vontra::meridaldb::plugin
