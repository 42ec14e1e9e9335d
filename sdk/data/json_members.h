// The walk over the members of a simdjson on-demand object, written once for every JSON reader:
// each member's key (unescaped) and value in input order, with the reader's own form of a parse
// error. Internal to the readers.
#pragma once

#include <simdjson.h>

#include <string_view>
#include <utility>

#include "sdk/errors/error.h"

namespace vontra::sdk::data {

// Calls f(key, value&) for each member of obj; f returns an Error and the first one ends the walk.
// A member that does not parse ends it with fail(code). The key's text lives in the parser's string
// buffer, which later strings of the same document do not overwrite.
template <class Fail, class F>
errors::Error ForEachObjectMember(simdjson::ondemand::object& obj, Fail&& fail, F&& f) {
  for (auto member : obj) {
    simdjson::ondemand::field field;
    std::string_view key;
    if (auto code = std::move(member).get(field)) return fail(code);
    if (auto code = field.unescaped_key().get(key)) return fail(code);
    if (auto err = f(key, field.value())) return err;
  }
  return {};
}

}  // namespace vontra::sdk::data
