// Source: who is to blame for a failure, "plugin" or "downstream". Every failed query response and
// every whole-call error carries one. A plain value; any thread may read it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vontra::sdk::status {

// The plugin itself failed; the default for every call and every response.
inline constexpr std::string_view SourcePlugin = "plugin";
// Something the plugin depends on failed, or the call was cancelled or timed out.
inline constexpr std::string_view SourceDownstream = "downstream";

class Source {
 public:
  // The empty source: "not set".
  Source() = default;
  Source(std::string value) : value_(std::move(value)) {}  // NOLINT: a source is its text
  Source(std::string_view value) : value_(value) {}        // NOLINT
  Source(const char* value) : value_(value) {}             // NOLINT

  // The text as it was given, valid or not.
  const std::string& value() const { return value_; }
  bool empty() const { return value_.empty(); }
  // True only for "plugin" and "downstream", compared byte for byte.
  bool IsValid() const { return value_ == SourcePlugin || value_ == SourceDownstream; }
  // The text when valid, "plugin" for anything else.
  std::string_view String() const { return IsValid() ? std::string_view(value_) : SourcePlugin; }

  friend bool operator==(const Source&, const Source&) = default;

 private:
  std::string value_;
};

}  // namespace vontra::sdk::status
