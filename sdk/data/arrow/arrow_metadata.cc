#include "sdk/data/arrow/arrow_metadata.h"

#include "sdk/data/field_config.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/json_text.h"

namespace vontra::sdk::data {
namespace {

// Labels: the plain escaping, then the HTML-sensitive characters (but bytes that are not UTF-8
// stay as they are).
constexpr StringEscape kLabelsEscape{.html = true, .replace_invalid_utf8 = false, .short_bf = false};

}  // namespace

std::string LabelsMetadataJSON(const Labels& labels) {
  std::string out;
  out += '{';
  bool first = true;
  for (const auto& [name, value] : labels) {
    if (!first) out += ',';
    first = false;
    AppendJSONString(out, name, kLabelsEscape);
    out += ':';
    AppendJSONString(out, value, kLabelsEscape);
  }
  out += '}';
  return out;
}

// Meta and config: the HTML-safe escaping with the short forms of backspace and form feed, and
// short negative exponents.
errors::Result<std::string> FrameMetaMetadataJSON(const FrameMeta& meta) { return meta.ToJSON(kArrowMetadataStyle); }

errors::Result<std::string> FieldConfigMetadataJSON(const FieldConfig& config) {
  return config.ToJSON(kArrowMetadataStyle);
}

}  // namespace vontra::sdk::data
