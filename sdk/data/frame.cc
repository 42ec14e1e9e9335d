/*
 * Carries out row and column operations on a frame by looping over its fields and delegating the
 * cell work to them. Row edits reach the fields through one checked accessor, which throws on a
 * bad index or an absent field, while EmptyCopy and the lookups by name or type test for absence
 * themselves. Fields change one after another, so their lengths can drift apart; RowLen is the
 * check that filtering relies on before it copies rows.
 */
#include "sdk/data/frame.h"

#include <fmt/format.h>

namespace vontra::sdk::data {

const Field& Frame::field(size_t f) const {
  if (f >= Fields.size()) {
    throw std::out_of_range(fmt::format("field index out of range [{}] with length {}", f, Fields.size()));
  }
  if (!Fields[f]) throw std::logic_error(fmt::format("frame's field at index {} is nil", f));
  return *Fields[f];
}

Field& Frame::field(size_t f) { return const_cast<Field&>(static_cast<const Frame&>(*this).field(f)); }

void Frame::AppendRow(std::span<const Value> values) {
  // Nothing is rolled back: three values on two fields append to both and then throw, so compare
  // the counts first if the frame must stay even.
  for (size_t k = 0; k < values.size(); ++k) field(k).Append(values[k]);
}

void Frame::InsertRow(size_t i, std::span<const Value> values) {
  for (size_t k = 0; k < values.size(); ++k) field(k).Insert(i, values[k]);
}

void Frame::SetRow(size_t i, std::span<const Value> values) {
  for (size_t k = 0; k < values.size(); ++k) field(k).Set(i, values[k]);
}

void Frame::DeleteRow(size_t i) {
  for (size_t k = 0; k < Fields.size(); ++k) field(k).Delete(i);
}

std::vector<Value> Frame::RowCopy(size_t i) const {
  std::vector<Value> row;
  row.reserve(Fields.size());
  for (size_t k = 0; k < Fields.size(); ++k) row.push_back(field(k).CopyAt(i));
  return row;
}

void Frame::Clear() {
  for (size_t k = 0; k < Fields.size(); ++k) field(k).Clear();
}

void Frame::Extend(int64_t n) {
  for (size_t k = 0; k < Fields.size(); ++k) field(k).Extend(n);
}

void Frame::SetRowCapacity(int64_t n) {
  for (auto& f : Fields) {
    // Absent fields are skipped here, whereas Extend and Clear throw on them.
    if (f && f->HasVector()) f->Grow(n);
  }
}

size_t Frame::Rows() const {
  if (Fields.empty() || !Fields[0]) return 0;
  return Fields[0]->Len();
}

errors::Result<size_t> Frame::RowLen() const {
  size_t len = 0;
  for (size_t k = 0; k < Fields.size(); ++k) {
    if (!Fields[k] || !Fields[k]->HasVector()) return errors::Errorf("frame's field at index {} is nil", k);
    const size_t n = Fields[k]->Len();
    // Field 0 sets the length the others must match, so lengths 3, 3, 2 fail at field 2; without
    // fields the result is 0.
    if (k == 0) {
      len = n;
    } else if (n != len) {
      return errors::Errorf("frame has different field lengths, field 0 is len {} but field {} is len {}", len, k, n);
    }
  }
  return len;
}

std::pair<std::shared_ptr<Field>, int> Frame::FieldByName(std::string_view name) const {
  for (size_t k = 0; k < Fields.size(); ++k) {
    if (Fields[k] && Fields[k]->Name == name) return {Fields[k], static_cast<int>(k)};
  }
  return {nullptr, -1};
}

std::vector<int> Frame::TypeIndices(std::initializer_list<FieldType> types) const {
  std::vector<int> out;
  for (size_t k = 0; k < Fields.size(); ++k) {
    if (!Fields[k]) continue;
    const FieldType t = Fields[k]->Type();
    for (FieldType want : types) {
      if (t == want) {
        out.push_back(static_cast<int>(k));
        // Stops at the first match, so a type listed twice adds the index once.
        break;
      }
    }
  }
  return out;
}

errors::Error Frame::SetFieldNames(const std::vector<std::string>& names) {
  // Checked before the loop, so a wrong count renames nothing.
  if (names.size() != Fields.size()) {
    return errors::Errorf("can not set field names, number of names {} does not match frame field length {}",
                          names.size(), Fields.size());
  }
  for (size_t k = 0; k < names.size(); ++k) field(k).Name = names[k];
  return {};
}

std::shared_ptr<Frame> Frame::EmptyCopy() const {
  auto copy = std::make_shared<Frame>(Name);
  copy->RefID = RefID;
  copy->Fields.reserve(Fields.size());
  for (const auto& src : Fields) {
    // An absent field stays absent, so that RowLen of the copy reports it as the original's would.
    if (!src) {
      copy->Fields.push_back(nullptr);
      continue;
    }
    const Field& f = *src;
    // The labels are copied, not shared, so that editing the copy's labels leaves this frame's
    // alone.
    auto labels = std::make_shared<data::Labels>(f.Labels ? f.Labels->Copy() : data::Labels());
    std::unique_ptr<Vector> vec = f.HasVector() ? f.vector()->NewEmpty(0) : nullptr;
    copy->Fields.push_back(std::make_shared<Field>(f.Name, std::move(labels), std::move(vec)));
  }
  return copy;
}

errors::Result<std::shared_ptr<Frame>> Frame::FilterRowsByField(
    size_t f, const std::function<errors::Result<bool>(const Value&)>& pred) const {
  std::shared_ptr<Frame> out = EmptyCopy();
  // Success proves that each field has a vector and that all have the same length, which the
  // unchecked dereferences and the row index in the copy loop below need.
  auto rows = RowLen();
  if (!rows.ok()) return rows.error();
  // A bad f throws here instead of returning an error, also when the frame has no fields.
  const Field& src = field(f);
  for (size_t i = 0; i < *rows; ++i) {
    auto keep = pred(src.At(i));
    if (!keep.ok()) return keep.error();
    if (!*keep) continue;
    // Unboxed row copy: same types on both sides by construction.
    for (size_t k = 0; k < Fields.size(); ++k) out->Fields[k]->vector()->AppendFrom(*Fields[k]->vector(), i);
  }
  return out;
}

std::shared_ptr<Frame> NewFrame(std::string name, std::vector<std::shared_ptr<Field>> fields) {
  return std::make_shared<Frame>(std::move(name), std::move(fields));
}

}  // namespace vontra::sdk::data
