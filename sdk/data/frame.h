// Frame: a named table of typed fields of equal length, the unit of every query result. Row
// operations do not enforce equal lengths; RowLen() checks them and the encoders rely on it.
// Not synchronised: a frame belongs to the call that builds it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/data/field.h"
#include "sdk/data/frame_fwd.h"
#include "sdk/data/frame_type.h"
#include "sdk/data/value.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data {

class FrameMeta;
struct Notice;
struct TimeSeriesSchema;

class Frame {
 public:
  std::string Name;
  std::vector<std::shared_ptr<Field>> Fields;
  std::string RefID;
  std::shared_ptr<FrameMeta> Meta;

  Frame() = default;
  explicit Frame(std::string name, std::vector<std::shared_ptr<Field>> fields = {})
      : Name(std::move(name)), Fields(std::move(fields)) {}

  // Appends values[k] to field k. More values than fields throws std::out_of_range; fewer leave
  // the remaining fields unchanged.
  void AppendRow(std::span<const Value> values);
  template <class... V>
  requires(std::is_convertible_v<V, Value>&&...) void AppendRow(V&&... values) {
    const std::array<Value, sizeof...(V)> row{Value(std::forward<V>(values))...};
    AppendRow(std::span<const Value>(row));
  }
  // Inserts values[k] at row i of field k (see Vector::Insert).
  void InsertRow(size_t i, std::span<const Value> values);
  template <class... V>
  requires(std::is_convertible_v<V, Value>&&...) void InsertRow(size_t i, V&&... values) {
    const std::array<Value, sizeof...(V)> row{Value(std::forward<V>(values))...};
    InsertRow(i, std::span<const Value>(row));
  }
  // Sets row i of field k to values[k].
  void SetRow(size_t i, std::span<const Value> values);
  template <class... V>
  requires(std::is_convertible_v<V, Value>&&...) void SetRow(size_t i, V&&... values) {
    const std::array<Value, sizeof...(V)> row{Value(std::forward<V>(values))...};
    SetRow(i, std::span<const Value>(row));
  }
  void DeleteRow(size_t i);
  // CopyAt(i) of every field, in field order.
  std::vector<Value> RowCopy(size_t i) const;
  void Clear();
  // Extends every field by n zero values.
  void Extend(int64_t n);
  // Grow(n) on every present field.
  void SetRowCapacity(int64_t n);

  // The first field's length; 0 without fields or when the first field or its vector is absent.
  size_t Rows() const;
  // The common length of all fields, or "frame's field at index %v is nil" /
  // "frame has different field lengths, field 0 is len %v but field %v is len %v".
  errors::Result<size_t> RowLen() const;

  Value At(size_t f, size_t i) const { return field(f).At(i); }
  Value CopyAt(size_t f, size_t i) const { return field(f).CopyAt(i); }
  bool NilAt(size_t f, size_t i) const { return field(f).NilAt(i); }
  std::pair<Value, bool> ConcreteAt(size_t f, size_t i) const { return field(f).ConcreteAt(i); }
  void Set(size_t f, size_t i, const Value& v) { field(f).Set(i, v); }
  void SetConcrete(size_t f, size_t i, const Value& v) { field(f).SetConcrete(i, v); }
  errors::Result<double> FloatAt(size_t f, size_t i) const { return field(f).FloatAt(i); }

  // The first field whose name equals `name` byte for byte, and its index; (null, -1) if none.
  std::pair<std::shared_ptr<Field>, int> FieldByName(std::string_view name) const;
  // Indices, in field order, of the fields whose type is one of `types`.
  std::vector<int> TypeIndices(std::initializer_list<FieldType> types) const;
  // Meta's type and version; ("", 0.0) without Meta.
  std::pair<FrameType, FrameTypeVersion> TypeInfo() const;

  Frame& SetMeta(std::shared_ptr<FrameMeta> meta) {
    Meta = std::move(meta);
    return *this;
  }
  Frame& SetRefID(std::string ref_id) {
    RefID = std::move(ref_id);
    return *this;
  }
  // Renames field k to names[k]; fails when the counts differ.
  errors::Error SetFieldNames(const std::vector<std::string>& names);
  // Same Name and RefID; per field a new empty field of the same type and name with a copy of its
  // labels (absent labels become an empty map). Configs and Meta are not copied.
  std::shared_ptr<Frame> EmptyCopy() const;
  // A copy (as EmptyCopy) holding the rows for which `pred` holds on field f; the predicate's
  // error or the RowLen error ends it.
  errors::Result<std::shared_ptr<Frame>> FilterRowsByField(
      size_t f, const std::function<errors::Result<bool>(const Value&)>& pred) const;
  // A text table for debugging (see string_table.cc).
  errors::Result<std::string> StringTable(int64_t max_fields, int64_t row_limit) const;
  // Creates an empty Meta when there is none, then appends the notices to Meta->Notices.
  void AppendNotices(std::vector<Notice> notices);
  // The shape of the frame as a time series (see time_series_schema.h).
  data::TimeSeriesSchema TimeSeriesSchema() const;

 private:
  const Field& field(size_t f) const;
  Field& field(size_t f);
};

// A frame with the given name and fields, empty RefID and no Meta.
std::shared_ptr<Frame> NewFrame(std::string name, std::vector<std::shared_ptr<Field>> fields = {});
template <class... F>
requires(sizeof...(F) > 0 && (std::is_convertible_v<F, std::shared_ptr<Field>> &&
                              ...)) std::shared_ptr<Frame> NewFrame(std::string name, F&&... fields) {
  return NewFrame(std::move(name), std::vector<std::shared_ptr<Field>>{std::forward<F>(fields)...});
}

}  // namespace vontra::sdk::data
