// FieldConverter: how a producer of frames turns one source value into a field value, with the
// field type that the converted values are for. The producer picks the source type. A value type;
// the callback must be safe to call from the thread that builds the frame.
#pragma once

#include <functional>
#include <utility>

#include "sdk/data/field_type.h"
#include "sdk/data/value.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::data {

// A converted value (null for "no value") and the error of the conversion, if any; a converter may
// return a value together with an error.
struct Converted {
  data::Value Value;
  errors::Error Err;
};

template <class Source>
struct FieldConverter {
  FieldType OutputFieldType = FieldTypeInvalid;
  std::function<Converted(const Source&)> Converter;
};

}  // namespace vontra::sdk::data
