/*
 * Reads single JSON members from simdjson on-demand values into plain C++ variables and turns
 * simdjson error codes into errors that carry the caller's name for the member. The Read functions
 * test for null through IsNull before they take the value, and ReadStrings applies ReadString to
 * the elements of an array through ForEachElement. RawText instead hands back the unparsed text as
 * a view into the input, which must stay alive as long as the view is used.
 */
#include "sdk/data/record_json.h"

#include <fmt/format.h>

namespace vontra::sdk::data::recordjson {

errors::Error ReadError(std::string_view what, simdjson::error_code ec) {
  return errors::Errorf("cannot read {}: {}", what, simdjson::error_message(ec));
}

bool IsNull(value& v) {
  simdjson::ondemand::json_type t;
  // A type that cannot be read counts as not null, so the getter that the caller runs next reports
  // the error.
  return !v.type().get(t) && t == simdjson::ondemand::json_type::null;
}

errors::Error ReadString(value& v, std::string& out, std::string_view what) {
  if (IsNull(v)) return {};
  std::string_view s;
  if (auto ec = v.get_string().get(s)) return ReadError(what, ec);
  out.assign(s);
  return {};
}

errors::Error ReadBool(value& v, bool& out, std::string_view what) {
  if (IsNull(v)) return {};
  if (auto ec = v.get_bool().get(out)) return ReadError(what, ec);
  return {};
}

errors::Error ReadOptionalBool(value& v, std::optional<bool>& out, std::string_view what) {
  if (IsNull(v)) {
    out.reset();
    return {};
  }
  bool b = false;
  if (auto ec = v.get_bool().get(b)) return ReadError(what, ec);
  out = b;
  return {};
}

errors::Error ReadDouble(value& v, double& out, std::string_view what) {
  if (IsNull(v)) return {};
  if (auto ec = v.get_double().get(out)) return ReadError(what, ec);
  return {};
}

errors::Error ReadInt64(value& v, int64_t& out, std::string_view what) {
  if (IsNull(v)) return {};
  if (auto ec = v.get_int64().get(out)) return ReadError(what, ec);
  return {};
}

errors::Error ReadUint64(value& v, uint64_t& out, std::string_view what) {
  if (IsNull(v)) return {};
  if (auto ec = v.get_uint64().get(out)) return ReadError(what, ec);
  return {};
}

errors::Error ReadStrings(value& v, std::vector<std::string>& out, std::string_view what) {
  if (IsNull(v)) {
    out.clear();
    return {};
  }
  // Gathered apart so that a bad element leaves out as it was. A null element becomes an empty
  // string: ["a",null] gives "a" and "".
  std::vector<std::string> items;
  auto err = ForEachElement(v, what, [&](value& item) -> errors::Error {
    std::string s;
    if (auto e = ReadString(item, s, what)) return e;
    items.push_back(std::move(s));
    return {};
  });
  if (err) return err;
  out = std::move(items);
  return {};
}

errors::Result<std::string_view> RawText(value& v) {
  simdjson::ondemand::json_type t;
  if (auto ec = v.type().get(t)) return ReadError("value", ec);
  std::string_view raw;
  if (t == simdjson::ondemand::json_type::object) {
    simdjson::ondemand::object obj;
    if (auto ec = v.get_object().get(obj)) return ReadError("object", ec);
    if (auto ec = obj.raw_json().get(raw)) return ReadError("object", ec);
  } else if (t == simdjson::ondemand::json_type::array) {
    simdjson::ondemand::array arr;
    if (auto ec = v.get_array().get(arr)) return ReadError("array", ec);
    if (auto ec = arr.raw_json().get(raw)) return ReadError("array", ec);
  } else {
    raw = v.raw_json_token();
  }
  // A scalar token can carry the white space that follows it, so 12 before a line break is cut
  // back to 12.
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t')) {
    raw.remove_suffix(1);
  }
  return raw;
}

}  // namespace vontra::sdk::data::recordjson
