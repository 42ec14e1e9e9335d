/*
 * Writes query results as JSON and reads them back in one forward pass over the text. Writing
 * nests downwards from the whole response to each data response and its frames, all appending to
 * one writer. Reading follows the same levels, with a callback per field that fills the caller's
 * records in place, and the first error ends the pass. The reader is strict: a field name it does
 * not know is an error at each of the levels handled here.
 */
#include "sdk/backend/adapter/json_response.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "sdk/data/frame.h"
#include "sdk/data/json/json_frame_writer.h"
#include "sdk/data/json/json_ondemand.h"
#include "sdk/status/error_classification.h"

namespace vontra::sdk::backend {
namespace {

namespace ondemand = simdjson::ondemand;

// Fills `out` field by field in document order. A null is accepted for each known field and stands
// for no error, empty source text, status 0 or no frames; another value of the wrong type fails
// with the field's name.
errors::Error ReadDataResponse(data::JsonReadContext& ctx, ondemand::value v, DataResponse& out) {
  ondemand::object obj;
  if (v.get_object().get(obj)) return ctx.Fail("read results", "expected a data response object");
  return data::ForEachField(ctx, obj, [&](std::string_view key, ondemand::value& value) -> errors::Error {
    bool null = false;
    if (auto code = value.is_null().get(null)) return ctx.Fail(code);
    if (key == "error") {
      std::string_view text;
      if (null) {
        out.Error = {};
      } else if (value.get_string().get(text)) {
        return ctx.Fail("bind l2", "error: expected a string");
      } else {
        out.Error = errors::New(std::string(text));
      }
    } else if (key == "errorSource") {
      std::string_view text;
      if (!null && value.get_string().get(text)) return ctx.Fail("bind l2", "errorSource: expected a string");
      out.ErrorSource = status::Source(std::string(text));
    } else if (key == "status") {
      int64_t number = 0;
      if (!null && value.get_int64().get(number)) return ctx.Fail("bind l2", "status: expected an integer");
      // Checked while still 64 bits wide, since the cast below would lose the excess: 2147483647
      // passes, 2147483648 is reported as out of range.
      if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
        return ctx.Fail("bind l2", fmt::format("status: {} is out of range", number));
      }
      out.Status = status::Status(static_cast<int>(number));
    } else if (key == "frames") {
      // Cleared first, so that a repeated "frames" field replaces the earlier frames and a null
      // leaves none.
      out.Frames.clear();
      if (null) return {};
      ondemand::array frames;
      if (value.get_array().get(frames)) return ctx.Fail("bind l2", "frames: expected an array");
      if (auto err = data::ReadFrameArray(ctx, frames, out.Frames)) return err;
    } else {
      return ctx.Fail("bind l2", fmt::format("unexpected field: {}", key));
    }
    return {};
  });
}

errors::Error ReadResults(data::JsonReadContext& ctx, ondemand::value v, Responses& out) {
  bool null = false;
  if (auto code = v.is_null().get(null)) return ctx.Fail(code);
  // A null counts as an empty set of results; the caller has already cleared the map.
  if (null) return {};
  ondemand::object obj;
  if (v.get_object().get(obj)) return ctx.Fail("read results", "expected an object");
  return data::ForEachField(ctx, obj, [&](std::string_view key, ondemand::value& value) -> errors::Error {
    DataResponse& response = out[std::string(key)];
    // A reference ID that occurs twice finds its earlier entry here. The reset makes the last
    // object win whole, instead of mixing its fields with those of the first.
    response = DataResponse{};
    return ReadDataResponse(ctx, value, response);
  });
}

errors::Error ReadDocument(data::JsonInput& input, std::string_view json, QueryDataResponse& response) {
  ondemand::document doc;
  if (auto err = input.Open(json, doc)) return err;
  data::JsonReadContext ctx(input, doc);
  ondemand::object obj;
  if (auto code = doc.get_object().get(obj)) {
    return code == simdjson::INCORRECT_TYPE ? ctx.Fail("read response", "expected an object") : ctx.Fail(code);
  }
  bool found = false;
  auto err = data::ForEachField(ctx, obj, [&](std::string_view key, ondemand::value& value) -> errors::Error {
    if (key != "results") return ctx.Fail("bind l1", fmt::format("unexpected field: {}", key));
    if (found) return ctx.Fail("read results", "already found results");
    found = true;
    // Cleared only when the member is met, so a document of {} leaves the caller's responses as
    // they were.
    response.Responses.clear();
    return ReadResults(ctx, value, response.Responses);
  });
  if (err) return err;
  // Comes last because the object must be read to its end before the parser can tell whether
  // anything follows it.
  return ctx.ExpectEnd();
}

}  // namespace

errors::Error WriteDataResponseJSON(data::JsonWriter& w, const DataResponse& response) {
  w.Char('{');
  // The source is written only beside an error; a source set on a response without one does not
  // reach the document.
  if (response.Error) {
    w.Key("error");
    w.PlainString(response.Error.Message());
    w.Raw(",\"errorSource\":");
    w.PlainString(response.ErrorSource.value());
    w.Char(',');
  }
  if (auto effective = status::EffectiveStatus(response.Status, response.Error)) {
    w.Key("status");
    w.Int(effective->value());
    w.Char(',');
  }
  if (!response.Frames.empty()) {
    w.Key("frames");
    if (auto err = data::WriteFramesJSON(w, response.Frames)) return err;
    w.Char(',');
  }
  // Each member above ends with a comma, so that none needs to know whether another follows. Here
  // the last one goes: {"status":200, becomes {"status":200 before the brace, and a response with
  // no members ends as {}.
  w.DropTrailing(',');
  w.Char('}');
  return {};
}

errors::Error WriteQueryDataResponseJSON(data::JsonWriter& w, const QueryDataResponse& response) {
  w.Raw("{\"results\":{");
  for (const auto& [ref_id, result] : response.Responses) {
    w.PlainString(ref_id);
    w.Char(':');
    if (auto err = WriteDataResponseJSON(w, result)) return err;
    w.Char(',');
  }
  w.DropTrailing(',');
  w.Raw("}}");
  return {};
}

errors::Result<std::string> DataResponseToJSON(const DataResponse& response) {
  data::PooledJsonWriter w;
  if (auto err = WriteDataResponseJSON(*w, response)) return err;
  // Copied out because the view refers to the writer's own text, and the writer is given up on
  // return.
  return std::string(w->View());
}

errors::Result<std::string> QueryDataResponseToJSON(const QueryDataResponse& response) {
  data::PooledJsonWriter w;
  if (auto err = WriteQueryDataResponseJSON(*w, response)) return err;
  return std::string(w->View());
}

errors::Error UnmarshalQueryDataResponseJSON(std::string_view json, QueryDataResponse& response) {
  data::JsonInput& input = data::ThreadJsonInput();
  auto err = ReadDocument(input, json, response);
  // Runs after failed reads too, which is why the error is kept in a variable instead of being
  // returned at once.
  input.Trim();
  return err;
}

errors::Result<QueryDataResponse> QueryDataResponseFromJSON(std::string_view json) {
  QueryDataResponse response;
  if (auto err = UnmarshalQueryDataResponseJSON(json, response)) return err;
  return response;
}

}  // namespace vontra::sdk::backend
