/*
 * Appends frames as JSON to a JsonWriter. WriteDocument writes the schema first and the data after
 * it. WriteData goes over the columns once for "values", and during that pass WriteCells notes in
 * each column's ColumnMarks what the plain cells could not express; a second and third walk then
 * write "entities" and "nanos" for the marked columns only. Lists are built by following each
 * element with a comma, which CloseList takes off again before the bracket. An error ends the work
 * at once and leaves the text written so far in the writer.
 */
#include "sdk/data/json/json_frame_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sdk/data/field_config.h"
#include "sdk/data/field_release.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/json/json_valid.h"
#include "sdk/data/json_text.h"
#include "sdk/data/vector.h"

namespace vontra::sdk::data {
namespace {

constexpr int64_t kNanosPerMilli = 1'000'000;

// What the values pass found in one column, for the side channels written after "values".
struct ColumnMarks {
  // Counts of the cells written as null because JSON has no number for them. Cells that are null
  // in the column itself are not counted, so WriteEntities can tell from a zero that a list has no
  // rows.
  size_t nan = 0;
  size_t inf = 0;
  size_t neg_inf = 0;
  // Set as soon as one time cell is not a whole millisecond; the column then gets a full "nanos"
  // list.
  bool nanos = false;

  size_t specials() const { return nan + inf + neg_inf; }
};

// Whole milliseconds rounded toward negative infinity, and the nanoseconds beyond them (0-999999).
inline int64_t FloorMillis(int64_t ns) {
  int64_t ms = ns / kNanosPerMilli;
  // Division truncates toward zero, which is one too high for a negative time with a remainder: -1
  // ns divides to 0 and must become -1 ms.
  if (ns % kNanosPerMilli < 0) --ms;
  return ms;
}
inline int64_t NanosBeyondMilli(int64_t ns) {
  const int64_t rem = ns % kNanosPerMilli;
  // The remainder takes the sign of ns, so a negative one is shifted up: -1 ns gives 999999, and
  // -1 ms plus 999999 ns is -1 ns again. This must stay in step with FloorMillis, or the two parts
  // no longer add up to the time.
  return rem < 0 ? rem + kNanosPerMilli : rem;
}

// Fixed-size cells are written a block of rows at a time into room reserved once for the block.
constexpr size_t kBlockRows = 1024;

// The most bytes one fixed-size cell of E takes with its comma (bools store eight).
template <FieldElement E>
constexpr size_t kMaxCellSize = std::is_floating_point_v<E> ? json::kMaxNumberSize + 1
                                : std::is_same_v<E, bool>   ? 8
                                                            : 21;

// One present cell of a fixed-size type, followed by a comma.
template <FieldElement E>
inline char* WriteCell(char* p, const StorageOf<E>& v, ColumnMarks& marks) {
  if constexpr (std::is_floating_point_v<E>) {
    if (std::isfinite(v)) [[likely]] {
      if constexpr (std::is_same_v<E, float>) {
        p = json::WriteFloat32(p, v);
      } else {
        p = json::WriteFloat64(p, v);
      }
    } else {
      // NaN is tested first because it compares false with everything and would otherwise be
      // counted as negative infinity. The cell itself becomes null, and the row is found again
      // later by WriteEntities.
      if (std::isnan(v)) {
        ++marks.nan;
      } else if (v > 0) {
        ++marks.inf;
      } else {
        ++marks.neg_inf;
      }
      std::memcpy(p, "null", 4);
      p += 4;
    }
  } else if constexpr (std::is_same_v<E, bool>) {
    static constexpr char kText[2][8] = {"false,", "true,"};
    // Copying a fixed eight bytes avoids a length that depends on the value. The pointer moves
    // only past the comma (5 or 6 bytes), so the next write covers the zero bytes left behind, and
    // kMaxCellSize counts all eight.
    std::memcpy(p, kText[v != 0], 8);
    return p + (v != 0 ? 5 : 6);
  } else if constexpr (std::is_same_v<E, Time>) {
    p = json::WriteInteger(p, FloorMillis(v.unix_nanos));
    // The milliseconds above drop the rest of the time, so the column is marked for WriteNanos.
    if (v.unix_nanos % kNanosPerMilli != 0) marks.nanos = true;
  } else if constexpr (std::is_same_v<E, EnumItemIndex>) {
    p = json::WriteDecimal(p, static_cast<uint16_t>(v));
  } else if constexpr (std::is_signed_v<E>) {
    p = json::WriteInteger(p, v);
  } else {
    p = json::WriteDecimal(p, v);
  }
  *p++ = ',';
  return p;
}

// Writes the cells of one column followed by commas; the caller replaces the last comma.
template <FieldElement E, bool kNullable>
void WriteCells(JsonWriter& w, const TypedVector<E>& vec, size_t rows, ColumnMarks& marks) {
  // Read only when kNullable is true; the instantiation for columns without nulls does not look at
  // it.
  const uint8_t* valid = vec.validity().data();
  if constexpr (std::is_same_v<E, std::string>) {
    // A block's room is its bytes quoted at their longest, each cell's comma and a null's text.
    const char* bytes = vec.bytes().data();
    const int32_t* offsets = vec.offsets().data();
    for (size_t begin = 0; begin < rows; begin += kBlockRows) {
      const size_t end = std::min(rows, begin + kBlockRows);
      // The offsets hold one entry more than there are rows, so offsets[end] is valid for the last
      // block too, and the difference is the byte count of all cells in the block.
      const size_t block_bytes = static_cast<size_t>(offsets[end] - offsets[begin]);
      char* const start = w.Ensure(json::MaxQuotedSize(block_bytes) + (end - begin) * (json::MaxQuotedSize(0) + 4));
      char* p = start;
      for (size_t i = begin; i < end; ++i) {
        if (kNullable && valid[i] == 0) {
          std::memcpy(p, "null,", 5);
          p += 5;
          continue;
        }
        p = json::WriteHTMLSafeQuoted(
            p, std::string_view(bytes + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])));
        *p++ = ',';
      }
      w.Commit(static_cast<size_t>(p - start));
    }
  } else if constexpr (std::is_same_v<E, RawJSON>) {
    for (size_t i = 0; i < rows; ++i) {
      if (kNullable && valid[i] == 0) {
        w.Raw("null,");
        continue;
      }
      const std::string_view text = vec.View(i);
      // Text that is not one complete JSON value would break the whole document, so such a cell is
      // written as null. It leaves no mark in ColumnMarks.
      w.Raw(IsValidJSON(text) ? text : std::string_view("null"));
      w.Char(',');
    }
  } else {
    const auto* values = vec.values().data();
    for (size_t begin = 0; begin < rows; begin += kBlockRows) {
      const size_t end = std::min(rows, begin + kBlockRows);
      // Room for the longest cells is reserved once per block, so WriteCell does no bounds checks.
      // A new element type or a longer cell text needs kMaxCellSize raised with it.
      char* const start = w.Ensure((end - begin) * kMaxCellSize<E>);
      char* p = start;
      for (size_t i = begin; i < end; ++i) {
        if (kNullable && valid[i] == 0) {
          std::memcpy(p, "null,", 5);
          p += 5;
        } else {
          p = WriteCell<E>(p, values[i], marks);
        }
      }
      w.Commit(static_cast<size_t>(p - start));
    }
  }
}

// Meta and config are small records with writers of their own; their text is copied in.
template <class Record>
errors::Error WriteRecord(JsonWriter& w, const Record& record) {
  auto text = record.ToJSON(kFrameJSONStyle);
  // The record's text is made in full before any of it is appended, but the caller has already
  // written the key, so an error here still leaves an unfinished document.
  if (!text.ok()) return text.error();
  w.Raw(*text);
  return {};
}

// Closes a list whose elements were each followed by a comma.
void CloseList(JsonWriter& w, char close) {
  // An empty list has no comma after its opening bracket, so nothing but the bracket is added.
  w.DropTrailing(',');
  w.Char(close);
}

// "NaN":[rows],"Inf":[rows],"NegInf":[rows] of one float column, empty lists left out.
template <class F>
void WriteEntities(JsonWriter& w, const TypedVector<F>& vec, size_t rows, const ColumnMarks& marks) {
  const F* values = vec.values().data();
  const uint8_t* valid = vec.nullable() ? vec.validity().data() : nullptr;
  // The count from the values pass only decides whether the list is written; the rows are found by
  // testing the values again. A column 1.5, NaN, -Inf has "values" [1.5,null,null] and here
  // {"NaN":[1],"NegInf":[2]}.
  auto list = [&](std::string_view key, size_t count, auto match) {
    if (count == 0) return;
    w.Key(key);
    w.Char('[');
    for (size_t i = 0; i < rows; ++i) {
      // The value stored under a null cell is ignored, as it was in the values pass; a NaN lying
      // there must not turn a null into a NaN for the reader.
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

// Writes one number for each row, 0 for null cells and whole milliseconds, so that the list lines
// up with the column's values by position.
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

// With `release`, a field is freed once its values are written when no later part reads it.
errors::Error WriteData(JsonWriter& w, const Frame& frame, FieldRelease* release) {
  auto rows = frame.RowLen();
  if (!rows.ok()) return rows.error();
  // The row count holds for all columns; WriteCells and the later walks index every vector up to
  // it without checking.
  const size_t n = *rows;
  std::vector<ColumnMarks> marks(frame.Fields.size());
  bool any_special = false;
  bool any_nanos = false;

  w.Raw("{\"values\":[");
  for (size_t k = 0; k < frame.Fields.size(); ++k) {
    const Field& field = *frame.Fields[k];
    w.Char('[');
    // Turns the runtime field type into the element type E once per column, so the loop over the
    // cells has no type switch in it.
    VisitElementType(field.Type(), [&](auto tag) {
      using E = decltype(tag);
      const auto& vec = field.Typed<E>();
      if (vec.nullable()) {
        WriteCells<E, true>(w, vec, n, marks[k]);
      } else {
        WriteCells<E, false>(w, vec, n, marks[k]);
      }
    });
    CloseList(w, ']');
    w.Char(',');
    any_special = any_special || marks[k].specials() > 0;
    any_nanos = any_nanos || marks[k].nanos;
    // A column with marks is read again below for "entities" or "nanos", so it must keep its
    // values; only an unmarked one can be let go here.
    if (release && marks[k].specials() == 0 && !marks[k].nanos) release->Release(k);
  }
  CloseList(w, ']');

  if (any_special) {
    w.Raw(",\"entities\":[");
    for (size_t k = 0; k < frame.Fields.size(); ++k) {
      const Field& field = *frame.Fields[k];
      if (marks[k].specials() == 0) {
        // A null holds the place of a column without special values, because entries are matched
        // to fields by index.
        w.Raw("null");
      } else if (NonNullableType(field.Type()) == FieldTypeFloat32) {
        WriteEntities(w, field.Typed<float>(), n, marks[k]);
      } else {
        // Only floating-point cells raise these counts, so a marked column that is not float32
        // must be a double column.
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
        // Only the Time branch of WriteCell sets this mark, which is what makes the typed access
        // right.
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

// Names and values are written in the order the Labels container iterates them; an empty set gives
// {}.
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

// Checks all fields before writing anything of its own, so a missing field gives an error naming
// its index rather than a dereference of null further down. Empty names, an empty ref_id and
// absent meta, labels and config are left out instead of being written as null.
errors::Error WriteSchema(JsonWriter& w, const Frame& frame, std::string_view ref_id) {
  // The schema names every field's type, so every field must be there with its vector.
  for (size_t k = 0; k < frame.Fields.size(); ++k) {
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
    w.Raw(",\"typeInfo\":{\"frame\":");
    w.PlainString(ItemTypeString(NonNullableType(type)));
    // Written only when true, so a reader has to take a missing "nullable" as false.
    if (IsNullable(type)) w.Raw(",\"nullable\":true");
    w.Char('}');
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

// The document, freeing the fields through `release` when there is one.
errors::Error WriteDocument(JsonWriter& w, const Frame& frame, FrameInclude include, std::string_view ref_id,
                            FieldRelease* release) {
  const bool schema = include == IncludeAll || include == IncludeSchemaOnly;
  const bool data = include == IncludeAll || include == IncludeDataOnly;
  w.Char('{');
  if (schema) {
    w.Key("schema");
    if (auto err = WriteSchema(w, frame, ref_id)) return err;
    // The comma belongs between the two parts, so a schema-only document gets none.
    if (data) w.Char(',');
  }
  if (data) {
    w.Key("data");
    if (auto err = WriteData(w, frame, release)) return err;
  }
  w.Char('}');
  return {};
}

}  // namespace

errors::Error WriteFrameJSON(JsonWriter& w, const Frame& frame, FrameInclude include, std::string_view ref_id) {
  // No FieldRelease is passed, so the frame is only read and keeps its values.
  return WriteDocument(w, frame, include, ref_id, nullptr);
}

errors::Error WriteFrameJSONReleasing(JsonWriter& w, Frame& frame, FrameInclude include, std::string_view ref_id) {
  // Must exist until WriteDocument returns, since WriteData calls it after each column. If a later
  // column fails, the fields released before it stay empty.
  FieldRelease release(frame);
  return WriteDocument(w, frame, include, ref_id, &release);
}

// Stops at the first frame that fails. Each document carries its own frame's RefID, and an absent
// frame keeps its place in the list as null.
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
  // On failure the partial text stays behind in the pooled writer and only the error is returned.
  if (auto err = WriteFrameJSON(*w, frame, include, ref_id)) return err;
  return w->ToString();
}

errors::Result<std::string> FramesToJSON(const Frames& frames) {
  PooledJsonWriter w;
  if (auto err = WriteFramesJSON(*w, frames)) return err;
  return w->ToString();
}

}  // namespace vontra::sdk::data
