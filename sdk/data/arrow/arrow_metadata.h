// The JSON texts that a frame's metadata, a field's config and a field's labels travel as in the
// Arrow schema. They follow the record JSON of the frame encodings with the escaping that Arrow
// readers of our files have always seen: HTML-safe strings with \b and \f, and negative exponents
// without a leading zero (1e-7). Pure functions; any thread may call them.
#pragma once

#include <string>

#include "sdk/data/labels.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data {

class FrameMeta;
class FieldConfig;

// {"a":"1","b":"2"}; {} when empty. Names and values use the plain escaping with <, >, &, U+2028
// and U+2029 escaped as well.
std::string LabelsMetadataJSON(const Labels& labels);
// The record JSON of the meta or the config; fails like the JSON encoder for a plain float member
// that is NaN or infinite.
errors::Result<std::string> FrameMetaMetadataJSON(const FrameMeta& meta);
errors::Result<std::string> FieldConfigMetadataJSON(const FieldConfig& config);

}  // namespace vontra::sdk::data
