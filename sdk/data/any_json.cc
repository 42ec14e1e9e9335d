#include "sdk/data/any_json.h"

#include "sdk/data/record_json.h"

namespace vontra::sdk::data {

void AnyJSON::WriteJSON(JSONBuilder& w) const {
  switch (kind_) {
    case Kind::kNull:
      w.Null();
      break;
    case Kind::kBool:
      w.Bool(bool_);
      break;
    case Kind::kNumber:
      w.Float64(number_);
      break;
    case Kind::kString:
      w.String(string_);
      break;
    case Kind::kArray:
      w.BeginArray();
      for (const auto& e : array_) e.WriteJSON(w);
      w.EndArray();
      break;
    case Kind::kObject:
      w.BeginObject();
      for (const auto& [k, e] : object_) {
        w.Key(k);
        e.WriteJSON(w);
      }
      w.EndObject();
      break;
  }
}

errors::Result<std::string> AnyJSON::ToJSON(const JSONStyle& style) const {
  std::string out;
  JSONBuilder w(out, style);
  WriteJSON(w);
  if (auto err = w.error()) return err;
  return out;
}

errors::Result<AnyJSON> AnyJSON::Read(simdjson::ondemand::value v) {
  using simdjson::ondemand::json_type;
  json_type t;
  if (auto ec = v.type().get(t)) return recordjson::ReadError("JSON value", ec);
  switch (t) {
    case json_type::null:
      // type() judges by the first character alone, so is_null() still has to read the token and
      // may report an error.
      if (auto ec = v.is_null().error()) return recordjson::ReadError("JSON value", ec);
      return AnyJSON();
    case json_type::boolean: {
      bool b = false;
      if (auto ec = v.get_bool().get(b)) return recordjson::ReadError("JSON value", ec);
      return AnyJSON(b);
    }
    case json_type::number: {
      double d = 0;
      // Integers above 2^53 can lose precision: 9007199254740993 is read as 9007199254740992.
      if (auto ec = v.get_double().get(d)) return recordjson::ReadError("JSON value", ec);
      return AnyJSON(d);
    }
    case json_type::string: {
      std::string_view s;
      if (auto ec = v.get_string().get(s)) return recordjson::ReadError("JSON value", ec);
      // The view points into the parser's memory, so the text is copied to outlive it.
      return AnyJSON(std::string(s));
    }
    case json_type::array: {
      Array items;
      auto err = recordjson::ForEachElement(v, "JSON array", [&](simdjson::ondemand::value& item) -> errors::Error {
        auto e = Read(item);
        if (!e.ok()) return e.error();
        items.push_back(std::move(*e));
        return {};
      });
      if (err) return err;
      return AnyJSON(std::move(items));
    }
    case json_type::object: {
      Object members;
      auto err = recordjson::ForEachMember(v, "JSON object",
                                           [&](std::string_view key, simdjson::ondemand::value& item) -> errors::Error {
                                             std::string k(key);
                                             auto e = Read(item);
                                             if (!e.ok()) return e.error();
                                             // Assigning through operator[] instead of inserting
                                             // is what lets a repeated key end with its last
                                             // value: {"a":1,"a":2} gives a = 2.
                                             members[std::move(k)] = std::move(*e);
                                             return {};
                                           });
      if (err) return err;
      return AnyJSON(std::move(members));
    }
  }
  return errors::New("cannot read JSON value: unknown type");
}

errors::Result<AnyJSON> AnyJSON::Parse(std::string_view text) {
  // Scalar documents cannot be read as values on demand; wrap the text in an array.
  std::string wrapped;
  wrapped.reserve(text.size() + 2);
  wrapped += '[';
  wrapped.append(text);
  wrapped += ']';
  AnyJSON out;
  int count = 0;
  auto err = recordjson::ParseDocument(wrapped, "JSON value", [&](simdjson::ondemand::value& root) {
    return recordjson::ForEachElement(root, "JSON value", [&](simdjson::ondemand::value& item) -> errors::Error {
      // The text "1,2" becomes [1,2] and is stopped at its second element, before that one is
      // read.
      if (++count > 1) return errors::New("cannot read JSON value: more than one value");
      auto e = Read(item);
      if (!e.ok()) return e.error();
      out = std::move(*e);
      return {};
    });
  });
  if (err) return err;
  // Empty text becomes an empty array, which is valid JSON, so the missing value has to be caught
  // by the count.
  if (count != 1) return errors::New("cannot read JSON value: no value");
  return out;
}

}  // namespace vontra::sdk::data
