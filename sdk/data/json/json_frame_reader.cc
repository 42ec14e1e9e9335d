/*
 * Turns JSON text into frames, one document at a time. The entry points differ in where the parser
 * input comes from: a reader object reuses its own across calls, while the free functions borrow
 * the one from ThreadJsonInput and trim it afterwards. Both routes open the document, walk its
 * top-level object or array, hand "schema" and "data" to their readers, then check that nothing
 * follows.
 */
#include "sdk/data/json/json_frame_reader.h"

#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "sdk/data/json/json_column_reader.h"
#include "sdk/data/json/json_ondemand.h"
#include "sdk/data/json/json_schema_reader.h"

namespace vontra::sdk::data {

namespace ondemand = simdjson::ondemand;

namespace {

errors::Error ReadDocument(JsonInput& input, JsonSource json, Frame& frame) {
  ondemand::document doc;
  if (auto err = input.Open(json, doc)) return err;
  JsonReadContext ctx(input, doc);
  ondemand::object obj;
  if (auto code = doc.get_object().get(obj)) {
    return code == simdjson::INCORRECT_TYPE ? ctx.Fail("read frame", "expected an object") : ctx.Fail(code);
  }
  // Fields are written into the caller's frame as they are read, so an error here or from
  // ExpectEnd can leave it partly filled.
  if (auto err = ReadFrameObject(ctx, obj, frame)) return err;
  return ctx.ExpectEnd();
}

errors::Result<Frames> ReadListDocument(JsonInput& input, JsonSource json) {
  ondemand::document doc;
  if (auto err = input.Open(json, doc)) return err;
  JsonReadContext ctx(input, doc);
  ondemand::array arr;
  if (auto code = doc.get_array().get(arr)) {
    return code == simdjson::INCORRECT_TYPE ? ctx.Fail("read frames", "expected an array") : ctx.Fail(code);
  }
  Frames frames;
  if (auto err = ReadFrameArray(ctx, arr, frames)) return err;
  if (auto err = ctx.ExpectEnd()) return err;
  return frames;
}

}  // namespace

// Members are handled as they arrive, and column values need the fields a schema made:
// {"data":{"values":[[1]]},"schema":{}} read into an empty frame fails at the first value array.
errors::Error ReadFrameObject(JsonReadContext& ctx, ondemand::object obj, Frame& frame) {
  return ForEachField(ctx, obj, [&](std::string_view key, ondemand::value& v) -> errors::Error {
    if (key == "schema") return ReadFrameSchema(ctx, v, frame);
    if (key == "data") return ReadFrameData(ctx, v, frame);
    return ctx.Fail("bind l1", fmt::format("unexpected field: {}", key));
  });
}

errors::Error ReadFrameArray(JsonReadContext& ctx, ondemand::array arr, Frames& out) {
  for (auto element : arr) {
    ondemand::value v;
    if (auto code = std::move(element).get(v)) return ctx.Fail(code);
    bool null = false;
    if (auto code = v.is_null().get(null)) return ctx.Fail(code);
    // A null element keeps its place as a null pointer, so [null, {}] gives two entries and
    // callers must check before dereferencing.
    if (null) {
      out.push_back(nullptr);
      continue;
    }
    ondemand::object obj;
    if (v.get_object().get(obj)) return ctx.Fail("read frames", "expected a frame object");
    auto frame = std::make_shared<Frame>();
    if (auto err = ReadFrameObject(ctx, obj, *frame)) return err;
    out.push_back(std::move(frame));
  }
  return {};
}

FrameJSONReader::FrameJSONReader() : input_(std::make_unique<JsonInput>()) {}
FrameJSONReader::~FrameJSONReader() = default;

errors::Error FrameJSONReader::ReadFrame(JsonSource json, Frame& frame) { return ReadDocument(*input_, json, frame); }

errors::Result<Frames> FrameJSONReader::ReadFrames(JsonSource json) { return ReadListDocument(*input_, json); }

errors::Error UnmarshalFrameJSON(JsonSource json, Frame& frame) {
  JsonInput& input = ThreadJsonInput();
  auto err = ReadDocument(input, json, frame);
  // The result is held until after Trim, so the shared input is trimmed on failure too.
  input.Trim();
  return err;
}

errors::Result<std::shared_ptr<Frame>> FrameFromJSON(JsonSource json) {
  auto frame = std::make_shared<Frame>();
  if (auto err = UnmarshalFrameJSON(json, *frame)) return err;
  return frame;
}

errors::Result<Frames> FramesFromJSON(JsonSource json) {
  JsonInput& input = ThreadJsonInput();
  auto frames = ReadListDocument(input, json);
  input.Trim();
  return frames;
}

}  // namespace vontra::sdk::data
