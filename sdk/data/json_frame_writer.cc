/*
 * Turns frames into compact JSON by appending to one JsonWriter: a "schema" object, a "data"
 * object or both for one frame, and an array of such documents for a list. The data part first
 * writes the cells column by column while ColumnMarks notes what plain JSON numbers cannot carry,
 * namely non-finite floats and times finer than a millisecond. Only if such values turned up does
 * a second pass add "entities" and "nanos", which line up with "values" by column. Lists are
 * written with a comma after each element, and CloseList replaces the last one. An error ends the
 * writing at once and leaves partial text in the writer, so the caller must discard it.
 */
#include "sdk/data/json_frame_writer.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sdk/data/field_config.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/json_text.h"
#include "sdk/data/json_valid.h"
#include "sdk/data/vector.h"

namespace vontra::sdk::data {
namespace {

constexpr int64_t kNanosPerMilli = 1'000'000;

// What the values pass found in one column, for the side channels written after "values".
struct ColumnMarks {
  // Counts of cells that hold a value which is not finite; absent cells are not counted. A zero
  // count lets WriteEntities skip that list without scanning the column.
  size_t nan = 0;
  size_t inf = 0;
  size_t neg_inf = 0;
  // Set by the first time that is not a whole number of milliseconds; the entire column then gets
  // a "nanos" list.
  bool nanos = false;

  size_t specials() const { return nan + inf + neg_inf; }
};

// Whole milliseconds rounded toward negative infinity, and the nanoseconds beyond them (0-999999).
inline int64_t FloorMillis(int64_t ns) {
  // Integer division truncates toward zero, so a negative time with a remainder needs one less:
  // -1500000 ns divides to -1 and becomes -2.
  int64_t ms = ns / kNanosPerMilli;
  if (ns % kNanosPerMilli < 0) --ms;
  return ms;
}
// Complements FloorMillis so that millis * 1000000 + this gives back the input: for -1500000 the
// remainder -500000 becomes 500000, and -2000000 + 500000 is the original value.
inline int64_t NanosBeyondMilli(int64_t ns) {
  const int64_t rem = ns % kNanosPerMilli;
  return rem < 0 ? rem + kNanosPerMilli : rem;
}

// Writes the cells of one column followed by commas; the caller replaces the last comma.
template <FieldElement E>
void WriteCells(JsonWriter& w, const TypedVector<E>& vec, size_t rows, ColumnMarks& marks) {
  const auto* values = vec.values().data();
  // A null pointer here means the column has no validity bytes and all its cells are present.
  const uint8_t* valid = vec.nullable() ? vec.validity().data() : nullptr;
  for (size_t i = 0; i < rows; ++i) {
    if (valid != nullptr && valid[i] == 0) {
      // An absent cell leaves the marks alone. That is how a reader can tell it from a NaN or
      // infinity, which is also written as null but has its row listed in "entities".
      w.Raw("null,");
      continue;
    }
    const auto& v = values[i];
    if constexpr (std::is_same_v<E, float> || std::is_same_v<E, double>) {
      if (std::isfinite(v)) {
        if constexpr (std::is_same_v<E, float>) {
          w.Float(v);
        } else {
          w.Double(v);
        }
      } else {
        if (std::isnan(v)) {
          ++marks.nan;
        } else if (v > 0) {
          ++marks.inf;
        } else {
          ++marks.neg_inf;
        }
        w.Raw("null");
      }
    } else if constexpr (std::is_same_v<E, bool>) {
      w.Raw(v != 0 ? std::string_view("true") : std::string_view("false"));
    } else if constexpr (std::is_same_v<E, std::string>) {
      w.HtmlString(v);
    } else if constexpr (std::is_same_v<E, Time>) {
      w.Int(FloorMillis(v.unix_nanos));
      // The milliseconds just written lose this remainder, so the flag asks for the column's
      // "nanos" list.
      if (v.unix_nanos % kNanosPerMilli != 0) marks.nanos = true;
    } else if constexpr (std::is_same_v<E, RawJSON>) {
      // The text goes out unescaped, so a malformed one would break the whole document; it is
      // replaced by null and leaves no mark.
      if (IsValidJSON(v.text)) {
        w.Raw(v.text);
      } else {
        w.Raw("null");
      }
    } else if constexpr (std::is_same_v<E, EnumItemIndex>) {
      w.Uint(static_cast<uint16_t>(v));
    } else if constexpr (std::is_signed_v<E>) {
      w.Int(v);
    } else {
      w.Uint(v);
    }
    w.Char(',');
  }
}

// Meta and config are small records with writers of their own; their text is copied in.
template <class Record>
errors::Error WriteRecord(JsonWriter& w, const Record& record) {
  auto text = record.ToJSON(kFrameJSONStyle);
  if (!text.ok()) return text.error();
  w.Raw(*text);
  return {};
}

// Closes a list whose elements were each followed by a comma.
void CloseList(JsonWriter& w, char close) {
  // In an empty list the last byte is the opening bracket, which DropTrailing leaves in place: "["
  // becomes "[]", while "[1,2," becomes "[1,2]".
  w.DropTrailing(',');
  w.Char(close);
}

// "NaN":[rows],"Inf":[rows],"NegInf":[rows] of one float column, empty lists left out.
template <class F>
void WriteEntities(JsonWriter& w, const TypedVector<F>& vec, size_t rows, const ColumnMarks& marks) {
  // Scans the column again, once for each kind that was counted. For the cells 1, NaN, absent,
  // +Inf the values are 1,null,null,null and this writes {"NaN":[1],"Inf":[3]}, with rows counted
  // from zero.
  const F* values = vec.values().data();
  const uint8_t* valid = vec.nullable() ? vec.validity().data() : nullptr;
  auto list = [&](std::string_view key, size_t count, auto match) {
    if (count == 0) return;
    w.Key(key);
    w.Char('[');
    for (size_t i = 0; i < rows; ++i) {
      // Has to skip absent cells just as WriteCells does, since the slot behind one may hold a NaN
      // that was not counted.
      if ((valid == nullptr || valid[i] != 0) && match(values[i])) {
        w.Uint(i);
        w.Char(',');
      }
    }
    CloseList(w, ']');
    w.Char(',');
  };
  w.Char('{');
  list("NaN", marks.nan, [](F v) { return std::isnan(v); });
  list("Inf", marks.inf, [](F v) { return std::isinf(v) && v > 0; });
  list("NegInf", marks.neg_inf, [](F v) { return std::isinf(v) && v < 0; });
  CloseList(w, '}');
}

// Writes one number per row, with 0 for absent cells, so that positions match the column in
// "values". A time of 1500000 ns is 1 there and 500000 here.
void WriteNanos(JsonWriter& w, const TypedVector<Time>& vec, size_t rows) {
  const Time* values = vec.values().data();
  const uint8_t* valid = vec.nullable() ? vec.validity().data() : nullptr;
  w.Char('[');
  for (size_t i = 0; i < rows; ++i) {
    w.Int(valid != nullptr && valid[i] == 0 ? 0 : NanosBeyondMilli(values[i].unix_nanos));
    w.Char(',');
  }
  CloseList(w, ']');
}

errors::Error WriteData(JsonWriter& w, const Frame& frame) {
  auto rows = frame.RowLen();
  if (!rows.ok()) return rows.error();
  const size_t n = *rows;
  // Indexed like frame.Fields; the values loop fills it and the two loops after it read it.
  std::vector<ColumnMarks> marks(frame.Fields.size());
  bool any_special = false;
  bool any_nanos = false;

  w.Raw("{\"values\":[");
  for (size_t k = 0; k < frame.Fields.size(); ++k) {
    const Field& field = *frame.Fields[k];
    w.Char('[');
    // Only the type of the tag matters: it selects the WriteCells instance and the typed vector.
    // Nullability is not part of it and is looked up in the vector.
    VisitElementType(field.Type(), [&](auto tag) {
      using E = decltype(tag);
      WriteCells<E>(w, field.Typed<E>(), n, marks[k]);
    });
    CloseList(w, ']');
    w.Char(',');
    any_special = any_special || marks[k].specials() > 0;
    any_nanos = any_nanos || marks[k].nanos;
  }
  CloseList(w, ']');

  if (any_special) {
    // Holds one entry per field, null for a column without special values, because a reader
    // matches entries to columns by position.
    w.Raw(",\"entities\":[");
    for (size_t k = 0; k < frame.Fields.size(); ++k) {
      const Field& field = *frame.Fields[k];
      if (marks[k].specials() == 0) {
        w.Raw("null");
      } else if (NonNullableType(field.Type()) == FieldTypeFloat32) {
        WriteEntities(w, field.Typed<float>(), n, marks[k]);
      } else {
        // Only float and double cells raise the special counts, so a marked column that is not
        // float32 must hold doubles.
        WriteEntities(w, field.Typed<double>(), n, marks[k]);
      }
      w.Char(',');
    }
    CloseList(w, ']');
  }
  if (any_nanos) {
    w.Raw(",\"nanos\":[");
    for (size_t k = 0; k < frame.Fields.size(); ++k) {
      if (marks[k].nanos) {
        // WriteCells sets this mark for Time cells alone, which makes the typed access right.
        WriteNanos(w, frame.Fields[k]->Typed<Time>(), n);
      } else {
        w.Raw("null");
      }
      w.Char(',');
    }
    CloseList(w, ']');
  }
  w.Char('}');
  return {};
}

void WriteLabels(JsonWriter& w, const Labels& labels) {
  w.Char('{');
  for (const auto& [name, value] : labels) {
    w.PlainString(name);
    w.Char(':');
    w.PlainString(value);
    w.Char(',');
  }
  CloseList(w, '}');
}

errors::Error WriteSchema(JsonWriter& w, const Frame& frame, std::string_view ref_id) {
  // The schema names every field's type, so every field must be there with its vector.
  for (size_t k = 0; k < frame.Fields.size(); ++k) {
    // Runs before any of the schema is written, and the loop over the fields below relies on it
    // when it dereferences them.
    if (!frame.Fields[k] || !frame.Fields[k]->HasVector()) {
      return errors::Errorf("frame's field at index {} is nil", k);
    }
  }
  w.Char('{');
  if (!frame.Name.empty()) {
    w.Key("name");
    w.PlainString(frame.Name);
    w.Char(',');
  }
  if (!ref_id.empty()) {
    w.Key("refId");
    w.PlainString(ref_id);
    w.Char(',');
  }
  if (frame.Meta) {
    w.Key("meta");
    if (auto err = WriteRecord(w, *frame.Meta)) return err;
    w.Char(',');
  }
  // Written even for a frame without fields. The optional members above can therefore each end
  // with a comma, as this member follows them in any case.
  w.Raw("\"fields\":[");
  for (const auto& field : frame.Fields) {
    const FieldType type = field->Type();
    w.Char('{');
    if (!field->Name.empty()) {
      w.Key("name");
      w.PlainString(field->Name);
      w.Char(',');
    }
    w.Key("type");
    w.PlainString(JSONSchemaType(type));
    // The item type is named without its nullability, which travels in a separate "nullable"
    // member that is left out when false.
    w.Raw(",\"typeInfo\":{\"frame\":");
    w.PlainString(ItemTypeString(NonNullableType(type)));
    if (IsNullable(type)) w.Raw(",\"nullable\":true");
    w.Char('}');
    // Labels that are present but empty still give "labels":{}, so they stay distinct from a field
    // without labels.
    if (field->Labels) {
      w.Raw(",\"labels\":");
      WriteLabels(w, *field->Labels);
    }
    if (field->Config) {
      w.Raw(",\"config\":");
      if (auto err = WriteRecord(w, *field->Config)) return err;
    }
    w.Raw("},");
  }
  CloseList(w, ']');
  w.Char('}');
  return {};
}

}  // namespace

// The ref id is a parameter and is not taken from the frame; it appears only in the schema, so it
// has no effect when only data is asked for.
errors::Error WriteFrameJSON(JsonWriter& w, const Frame& frame, FrameInclude include, std::string_view ref_id) {
  const bool schema = include == IncludeAll || include == IncludeSchemaOnly;
  const bool data = include == IncludeAll || include == IncludeDataOnly;
  w.Char('{');
  if (schema) {
    w.Key("schema");
    if (auto err = WriteSchema(w, frame, ref_id)) return err;
    if (data) w.Char(',');
  }
  if (data) {
    w.Key("data");
    if (auto err = WriteData(w, frame)) return err;
  }
  w.Char('}');
  return {};
}

// A missing frame becomes null instead of being skipped, which keeps the positions of the others.
// Each frame is written in full with its own RefID.
errors::Error WriteFramesJSON(JsonWriter& w, const Frames& frames) {
  w.Char('[');
  for (const auto& frame : frames) {
    if (frame) {
      if (auto err = WriteFrameJSON(w, *frame, IncludeAll, frame->RefID)) return err;
    } else {
      w.Null();
    }
    w.Char(',');
  }
  CloseList(w, ']');
  return {};
}

errors::Result<std::string> FrameToJSON(const Frame& frame, FrameInclude include, std::string_view ref_id) {
  PooledJsonWriter w;
  if (auto err = WriteFrameJSON(*w, frame, include, ref_id)) return err;
  // The view points into the pooled writer, which is cleared when the handle goes at the end of
  // this function, so the text must be copied out.
  return std::string(w->View());
}

errors::Result<std::string> FramesToJSON(const Frames& frames) {
  PooledJsonWriter w;
  if (auto err = WriteFramesJSON(*w, frames)) return err;
  return std::string(w->View());
}

}  // namespace vontra::sdk::data
