#include "sdk/data/json/json_ondemand.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace vontra::sdk::data {

namespace ondemand = simdjson::ondemand;

namespace {
// simdjson's texts are sentences; ours carry no final period.
std::string_view ErrorText(simdjson::error_code code) {
  std::string_view text = simdjson::error_message(code);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// A thread's reader keeps at most this much input buffer (and the parser sized for it) between
// documents; a larger document's memory is given back when its read ends.
constexpr size_t kKeepInputBytes = size_t{16} << 20;

static_assert(kJsonReadPadding == simdjson::SIMDJSON_PADDING, "the room writers leave is what the parser reads ahead");
}  // namespace

errors::Error JsonInput::Open(JsonSource json, ondemand::document& doc) {
  const std::string_view text = json.text();
  len_ = text.size();
  size_t room = 0;
  if (json.HasReadRoom()) {
    data_ = text.data();
    room = len_ + kJsonReadPadding;
  } else {
    const size_t need = len_ + kJsonReadPadding;
    if (cap_ < need) {
      buf_.reset(new char[need]);
      cap_ = need;
    }
    if (!text.empty()) std::memcpy(buf_.get(), text.data(), len_);
    std::memset(buf_.get() + len_, 0, kJsonReadPadding);
    data_ = buf_.get();
    room = cap_;
  }
  if (auto code = parser_.iterate(data_, len_, room).get(doc)) {
    return errors::Errorf("invalid JSON: {}", ErrorText(code));
  }
  return {};
}

void JsonInput::Trim() {
  // A document read in place grows only the parser.
  if (cap_ <= kKeepInputBytes && parser_.capacity() <= kKeepInputBytes) return;
  buf_.reset();
  cap_ = 0;
  data_ = nullptr;
  len_ = 0;
  parser_ = ondemand::parser();
}

std::string JsonReadContext::Position() {
  auto loc = doc_.current_location();
  if (loc.error() == simdjson::SUCCESS) {
    const auto at = reinterpret_cast<uintptr_t>(loc.value_unsafe());
    const auto base = reinterpret_cast<uintptr_t>(input_.data());
    if (at >= base && at < base + input_.size()) return fmt::format("at offset {}", at - base);
  }
  return "at the end of the input";
}

errors::Error JsonReadContext::Fail(std::string_view op, std::string_view message) {
  if (op.empty()) return errors::Errorf("{}, {}", message, Position());
  return errors::Errorf("{}: {}, {}", op, message, Position());
}

errors::Error JsonReadContext::Fail(simdjson::error_code code) { return Fail("invalid JSON", ErrorText(code)); }

errors::Error JsonReadContext::ExpectEnd() {
  // The document's iterator has no location left only once every token was read.
  if (doc_.current_location().error() != simdjson::OUT_OF_BOUNDS) {
    return Fail("invalid JSON", "more data after the document");
  }
  return {};
}

errors::Result<bool> JsonReadContext::IsNull(ondemand::value& v) {
  bool null = false;
  if (auto code = v.is_null().get(null)) return Fail(code);
  return null;
}

errors::Result<ondemand::json_type> JsonReadContext::TypeOf(ondemand::value& v) {
  ondemand::json_type t;
  if (auto code = v.type().get(t)) return Fail(code);
  return t;
}

JsonInput& ThreadJsonInput() {
  thread_local JsonInput input;
  return input;
}

}  // namespace vontra::sdk::data
