// The input side shared by the JSON readers of frames and of the responses that embed them: the
// input (read in place when its buffer has the read-ahead room, else a padded copy) with a simdjson
// on-demand parser, both kept for the next document (one per thread for the readers without their
// own), the error texts with the position in the input, and the member walk with those errors.
// Internal to the readers; a JsonInput belongs to one thread at a time.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/data/frame.h"
#include "sdk/data/frame_fwd.h"
#include "sdk/data/json/json_source.h"
#include "sdk/data/json_members.h"
#include "sdk/errors/error.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data {

class JsonInput {
 public:
  JsonInput() = default;
  JsonInput(const JsonInput&) = delete;
  JsonInput& operator=(const JsonInput&) = delete;

  // Starts reading `json` into `doc`, which stays valid until the next Open (and, for a text read
  // in place, while the text lives).
  errors::Error Open(JsonSource json, simdjson::ondemand::document& doc);
  // Lets go of the memory held for a large document, so that one big read does not pin it.
  void Trim();

  const char* data() const { return data_; }
  size_t size() const { return len_; }

 private:
  simdjson::ondemand::parser parser_;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  // The document being read: the caller's text or buf_.
  const char* data_ = nullptr;
  size_t len_ = 0;
};

// Builds reader errors: the operation, the message and where in the input the reader stood.
class JsonReadContext {
 public:
  JsonReadContext(const JsonInput& input, simdjson::ondemand::document& doc) : input_(input), doc_(doc) {}

  // "<op>: <message>, at offset <n>" (without "<op>: " when op is empty).
  errors::Error Fail(std::string_view op, std::string_view message);
  // A malformed or truncated input as simdjson reports it.
  errors::Error Fail(simdjson::error_code code);
  // Fails unless the whole input was read.
  errors::Error ExpectEnd();

  // Whether v is null (nothing consumed); null is allowed wherever an object or array may stand
  // and means "nothing".
  errors::Result<bool> IsNull(simdjson::ondemand::value& v);
  errors::Result<simdjson::ondemand::json_type> TypeOf(simdjson::ondemand::value& v);

 private:
  std::string Position();

  const JsonInput& input_;
  simdjson::ondemand::document& doc_;
};

// Calls f(key, value&) for each member of obj, in input order (see ForEachObjectMember).
template <class F>
errors::Error ForEachField(JsonReadContext& ctx, simdjson::ondemand::object& obj, F&& f) {
  return ForEachObjectMember(
      obj, [&](simdjson::error_code code) { return ctx.Fail(code); }, f);
}

// The reader input of this thread, for the readers that keep none of their own.
JsonInput& ThreadJsonInput();

// Reads the frame document `obj` into `frame`.
errors::Error ReadFrameObject(JsonReadContext& ctx, simdjson::ondemand::object obj, Frame& frame);
// Reads an array of frame documents (null elements give absent frames) into `out`.
errors::Error ReadFrameArray(JsonReadContext& ctx, simdjson::ondemand::array arr, Frames& out);

}  // namespace vontra::sdk::data
