// Helpers for reading the meta and config records from simdjson's on-demand values (whose members
// the readers match by key with text::EqualFoldAscii): null leaving a member at its zero value,
// and read errors that name the member. Used by the record readers only; stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "sdk/data/json_members.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data::recordjson {

using simdjson::ondemand::value;

errors::Error ReadError(std::string_view what, simdjson::error_code ec);

// True (and nothing consumed) when v is JSON null.
bool IsNull(value& v);

// Readers for one member; a JSON null leaves `out` unchanged (optional members: reset).
errors::Error ReadString(value& v, std::string& out, std::string_view what);
errors::Error ReadBool(value& v, bool& out, std::string_view what);
errors::Error ReadOptionalBool(value& v, std::optional<bool>& out, std::string_view what);
errors::Error ReadDouble(value& v, double& out, std::string_view what);
errors::Error ReadInt64(value& v, int64_t& out, std::string_view what);
errors::Error ReadUint64(value& v, uint64_t& out, std::string_view what);
errors::Error ReadStrings(value& v, std::vector<std::string>& out, std::string_view what);

// The JSON text of v as it stands in the input (a whole object or array, or one scalar token).
errors::Result<std::string_view> RawText(value& v);

// Calls f(key, value&) for each member of the object v; f returns an Error. Null v does nothing.
template <class F>
errors::Error ForEachMember(value& v, std::string_view what, F&& f) {
  if (IsNull(v)) return {};
  simdjson::ondemand::object obj;
  if (auto ec = v.get_object().get(obj)) return ReadError(what, ec);
  return ForEachObjectMember(
      obj, [&](simdjson::error_code ec) { return ReadError(what, ec); }, f);
}

// Calls f(value&) for each element of the array v. Null v does nothing.
template <class F>
errors::Error ForEachElement(value& v, std::string_view what, F&& f) {
  if (IsNull(v)) return {};
  simdjson::ondemand::array arr;
  if (auto ec = v.get_array().get(arr)) return ReadError(what, ec);
  for (auto element : arr) {
    value item;
    if (auto ec = element.get(item)) return ReadError(what, ec);
    if (auto err = f(item)) return err;
  }
  return {};
}

// Parses `text` as one JSON document and calls read(value&) on its root, then checks that
// nothing follows. The root must be an object or an array.
template <class F>
errors::Error ParseDocument(std::string_view text, std::string_view what, F&& read) {
  simdjson::ondemand::parser parser;
  simdjson::padded_string padded(text);
  simdjson::ondemand::document doc;
  if (auto ec = parser.iterate(padded).get(doc)) return ReadError(what, ec);
  value root;
  if (auto ec = doc.get_value().get(root)) return ReadError(what, ec);
  if (auto err = read(root)) return err;
  // A location inside the input after the root means more text follows it.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return ReadError(what, simdjson::TRAILING_CONTENT);
  return {};
}

}  // namespace vontra::sdk::data::recordjson
