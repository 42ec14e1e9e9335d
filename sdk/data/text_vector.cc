// The text and raw JSON members of the vector family (declared in vector.h): bytes with offsets.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "sdk/data/vector.h"

namespace vontra::sdk::data {

// Makes `n` empty texts: every offset is 0 and no bytes are allocated. In a nullable vector they
// all start out null.
template <FieldElement E>
TypedVector<E, true>::TypedVector(bool nullable, size_t n) : nullable_(nullable), offsets_(n + 1, 0) {
  if (nullable_) valid_.assign(n, 0);
}

// Sums the text lengths first so that rows and bytes are each reserved once, before the appends.
template <FieldElement E>
TypedVector<E, true>::TypedVector(bool nullable, const std::vector<Storage>& values)
    : nullable_(nullable), offsets_{0} {
  size_t bytes = 0;
  for (const E& v : values) bytes += TextOf(v).size();
  Reserve(values.size());
  ReserveBytes(bytes);
  for (const E& v : values) AppendValue(v);
}

template <FieldElement E>
void TypedVector<E, true>::TooManyBytes(size_t more) const {
  throw std::length_error(
      fmt::format("a column of type {} holding {} bytes cannot take {} more: its offsets address "
                  "at most {} bytes",
                  String(Type()), size_, more, kMaxBytes));
}

// Copies only the bytes in use, so the copy's buffer has no spare room and a later longer text
// makes it grow. A source without bytes leaves the buffer unallocated.
template <FieldElement E>
TypedVector<E, true>::TypedVector(const TypedVector& other)
    : Vector(), nullable_(other.nullable_), offsets_(other.offsets_), valid_(other.valid_) {
  if (other.size_ != 0) {
    buffer_.Reallocate(other.size_, 0);
    std::memcpy(buffer_.data(), other.buffer_.data(), other.size_);
  }
  size_ = other.size_;
}

// Valid text, the usual case, is appended straight from the caller's view; a repaired copy is
// built only when the valid prefix stops short of the end.
template <FieldElement E>
void TypedVector<E, true>::AppendUTF8(std::string_view text) {
  if (json::ValidUTF8Prefix(text) == text.size()) {
    AppendBytes(text);
    return;
  }
  std::string repaired;
  json::AppendValidUTF8(repaired, text);
  AppendBytes(repaired);
}

// Makes room for `more` bytes past size_, at least doubling the buffer and never going below 256
// bytes. Offsets and size_ are untouched, but pointers and views into the old buffer become
// invalid.
template <FieldElement E>
void TypedVector<E, true>::GrowBuffer(size_t more) {
  const size_t least = std::max({size_ + more, 2 * buffer_.capacity(), size_t{256}});
  size_t want = least;
  // A builder that reserved its rows gets room for all of them at the mean length so far, once
  // enough rows have come to tell it: one copy of the bytes rather than one per doubling.
  constexpr size_t kRowsToTell = 256;
  const size_t rows = Len();
  const size_t room_rows = offsets_.capacity() - 1;
  if (rows >= kRowsToTell && room_rows > rows) {
    // Mean length times the rows still to come, plus an eighth of all reserved rows as slack. With
    // 256 rows in 2560 bytes, room for 1000 rows and 10 more bytes: 2560 + 10 + 10 * 744 + 10 *
    // 1000 / 8 = 11260.
    want = std::max(want, size_ + more + (size_ / rows) * (room_rows - rows) + (size_ / rows) * room_rows / 8);
  }
  // The estimate is capped at what the offsets can address, but the cap must not cut into the
  // bytes needed now.
  want = std::max(least, std::min(want, kMaxBytes));
  if (want > least) {
    try {
      buffer_.Reallocate(want, size_);
      return;
    } catch (const std::bad_alloc&) {
      // The room foreseen is refused where address space is counted strictly: grow as needed.
    }
  }
  buffer_.Reallocate(least, size_);
}

template <FieldElement E>
void TypedVector<E, true>::CheckIndex(size_t i) const {
  if (i >= Len()) IndexOutOfRange(i, Len());
}

// True means `out` points at the text inside `v`, so it lives no longer than `v`. False means a
// null that this vector may hold, with `out` left as it was.
template <FieldElement E>
bool TypedVector<E, true>::Unbox(const Value& v, bool allow_null, const E*& out) const {
  if (const E* e = v.Get<E>()) {
    out = e;
    return true;
  }
  if (v.IsNull() && allow_null && nullable_) return false;
  ValueDoesNotFit(v, Type());
}

template <FieldElement E>
const TypedVector<E, true>& TypedVector<E, true>::Same(const Vector& other) const {
  // This comparison is what makes the downcast below valid.
  if (other.Type() != Type()) OtherVectorType(other.Type(), Type());
  return static_cast<const TypedVector&>(other);
}

// Rewrites element i in place, shifting all bytes and offsets behind it, so the cost grows with
// what follows i. With "ab", "cde", "f" (offsets 0, 2, 5, 6), putting "x" at 1 moves "f" down to
// byte 3 and gives offsets 0, 2, 3, 4. The caller checks i, and `text` must not view this vector's
// own buffer, which may be reallocated or shifted before the text is copied.
template <FieldElement E>
void TypedVector<E, true>::Replace(size_t i, std::string_view text, bool present) {
  std::string repaired;
  // Only strings are repaired; raw JSON bytes are stored as given.
  if constexpr (std::is_same_v<E, std::string>) {
    if (json::ValidUTF8Prefix(text) != text.size()) {
      json::AppendValidUTF8(repaired, text);
      text = repaired;
    }
  }
  const size_t at = static_cast<size_t>(offsets_[i]);
  const size_t old_len = static_cast<size_t>(offsets_[i + 1]) - at;
  if (text.size() > old_len) {
    CheckRoom(text.size() - old_len);
    if (size_ + text.size() - old_len > buffer_.capacity()) GrowBuffer(text.size() - old_len);
  }
  char* bytes = buffer_.data();
  const size_t tail = size_ - at - old_len;
  if (tail != 0) std::memmove(bytes + at + text.size(), bytes + at + old_len, tail);
  if (!text.empty()) std::memcpy(bytes + at, text.data(), text.size());
  size_ = size_ + text.size() - old_len;
  const int32_t delta = static_cast<int32_t>(static_cast<int64_t>(text.size()) - static_cast<int64_t>(old_len));
  if (delta != 0) {
    for (size_t k = i + 1; k < offsets_.size(); ++k) offsets_[k] += delta;
  }
  if (nullable_) valid_[i] = present ? 1 : 0;
}

template <FieldElement E>
void TypedVector<E, true>::AppendNull() {
  if (!nullable_) throw std::invalid_argument("null appended to a non-nullable vector of type " + String(Type()));
  AppendEmpty();
}

// Appends the elements of `other` named by `from`, in that order; kAbsent adds an empty text, null
// if nullable. From "ab", "cde", "f", the list {2, kAbsent, 0} appends "f", "" and "ab". Other
// indices are not checked here, so callers must keep them below other.Len().
template <FieldElement E>
void TypedVector<E, true>::AppendGathered(const TypedVector& other, std::span<const size_t> from) {
  const int32_t* in_offsets = other.offsets_.data();
  size_t total = 0;
  for (size_t r : from) {
    if (r != kAbsent) total += static_cast<size_t>(in_offsets[r + 1] - in_offsets[r]);
  }
  CheckRoom(total);
  // Reserving first also matters when `other` is this vector: the pushes below must not reallocate
  // the offsets that in_offsets reads.
  Reserve(Len() + from.size());
  if (total > buffer_.capacity() - size_) GrowBuffer(total);
  size_t at = size_;
  // Taken after the growth: `other` may be this vector.
  char* out = buffer_.data();
  const char* in = other.buffer_.data();
  in_offsets = other.offsets_.data();
  for (size_t r : from) {
    if (r != kAbsent) {
      const size_t len = static_cast<size_t>(in_offsets[r + 1] - in_offsets[r]);
      if (len != 0) std::memcpy(out + at, in + in_offsets[r], len);
      at += len;
    }
    offsets_.push_back(static_cast<int32_t>(at));
  }
  size_ = at;
  if (nullable_) {
    for (size_t r : from) valid_.push_back(r != kAbsent && other.Valid(r) ? 1 : 0);
  }
}

template <FieldElement E>
void TypedVector<E, true>::SetValue(size_t i, const E& v) {
  CheckIndex(i);
  Replace(i, TextOf(v), true);
}

template <FieldElement E>
void TypedVector<E, true>::SetNull(size_t i) {
  if (!nullable_) throw std::invalid_argument("null set in a non-nullable vector of type " + String(Type()));
  CheckIndex(i);
  Replace(i, {}, false);
}

template <FieldElement E>
void TypedVector<E, true>::Append(const Value& v) {
  const E* e = nullptr;
  if (Unbox(v, true, e)) {
    AppendText(TextOf(*e));
  } else {
    AppendEmpty();
  }
}

template <FieldElement E>
Value TypedVector<E, true>::At(size_t i) const {
  CheckIndex(i);
  if (!Valid(i)) return Value();
  return Value(ValueAt(i));
}

// Keeps the leading 0 offset, which an empty vector needs too, and the byte buffer for reuse.
template <FieldElement E>
void TypedVector<E, true>::Clear() {
  offsets_.resize(1);
  size_ = 0;
  valid_.clear();
}

// Unlike At, a null still yields its stored text, with false beside it.
template <FieldElement E>
std::pair<Value, bool> TypedVector<E, true>::ConcreteAt(size_t i) const {
  CheckIndex(i);
  return {Value(ValueAt(i)), Valid(i)};
}

template <FieldElement E>
void TypedVector<E, true>::Delete(size_t i) {
  CheckIndex(i);
  // Emptying the element first closes the gap in the bytes and makes offsets i and i + 1 equal, so
  // one of them can be dropped.
  Replace(i, {}, false);
  offsets_.erase(offsets_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  if (nullable_) valid_.erase(valid_.begin() + static_cast<std::ptrdiff_t>(i));
}

template <FieldElement E>
void TypedVector<E, true>::Extend(int64_t n) {
  if (n < 0) throw std::invalid_argument(fmt::format("vector extended by a negative length {}", n));
  // Each new offset repeats the end of the bytes, which makes the added elements empty.
  offsets_.resize(offsets_.size() + static_cast<size_t>(n), static_cast<int32_t>(size_));
  if (nullable_) valid_.resize(Len(), 0);
}

template <FieldElement E>
void TypedVector<E, true>::Grow(int64_t n) {
  if (n <= 0) return;
  Reserve(Len() + static_cast<size_t>(n));
}

template <FieldElement E>
void TypedVector<E, true>::Insert(size_t i, const Value& v) {
  if (i > Len()) throw std::out_of_range("Invalid index; vector length should be greater or equal to that index");
  const E* e = nullptr;
  // Unboxed before anything is changed, so a value of the wrong type does not leave an opened slot
  // behind.
  const bool present = Unbox(v, true, e);
  // An empty element opens the slot, which then takes the value.
  offsets_.insert(offsets_.begin() + static_cast<std::ptrdiff_t>(i) + 1, offsets_[i]);
  if (nullable_) valid_.insert(valid_.begin() + static_cast<std::ptrdiff_t>(i), 0);
  if (present) Replace(i, TextOf(*e), true);
}

template <FieldElement E>
bool TypedVector<E, true>::NilAt(size_t i) const {
  CheckIndex(i);
  return !Valid(i);
}

template <FieldElement E>
void TypedVector<E, true>::Set(size_t i, const Value& v) {
  CheckIndex(i);
  const E* e = nullptr;
  if (Unbox(v, true, e)) {
    Replace(i, TextOf(*e), true);
  } else {
    Replace(i, {}, false);
  }
}

template <FieldElement E>
void TypedVector<E, true>::SetConcrete(size_t i, const Value& v) {
  CheckIndex(i);
  const E* e = nullptr;
  // Nulls are refused here even in a nullable vector, so `e` is set whenever this returns.
  Unbox(v, false, e);
  Replace(i, TextOf(*e), true);
}

template <FieldElement E>
void TypedVector<E, true>::Swap(size_t i, size_t j) {
  CheckIndex(i);
  CheckIndex(j);
  if (i == j) return;
  // Both texts are copied out because the first Replace may move the bytes that the other view
  // points to.
  const std::string a(View(i));
  const std::string b(View(j));
  const bool a_valid = Valid(i);
  const bool b_valid = Valid(j);
  Replace(i, b, b_valid);
  Replace(j, a, a_valid);
}

template <FieldElement E>
void TypedVector<E, true>::AppendFrom(const Vector& other, size_t i) {
  const TypedVector& o = Same(other);
  o.CheckIndex(i);
  const size_t from[] = {i};
  AppendGathered(o, from);
}

template <FieldElement E>
void TypedVector<E, true>::AppendMoved(Vector& other) {
  Same(other);
  auto& o = static_cast<TypedVector&>(other);
  // An empty vector trades storage with the other one, so no bytes are copied.
  if (Len() == 0) {
    offsets_.swap(o.offsets_);
    buffer_.swap(o.buffer_);
    std::swap(size_, o.size_);
    valid_.swap(o.valid_);
  } else {
    CheckRoom(o.size_);
    const int32_t base = static_cast<int32_t>(size_);
    if (o.size_ > buffer_.capacity() - size_) GrowBuffer(o.size_);
    if (o.size_ != 0) std::memcpy(buffer_.data() + size_, o.buffer_.data(), o.size_);
    size_ += o.size_;
    offsets_.reserve(offsets_.size() + o.Len());
    // Starts at 1 because the other's leading 0 is this vector's last offset. With 5 bytes here,
    // offsets 0, 2, 3 add 7 and 8.
    for (size_t k = 1; k < o.offsets_.size(); ++k) offsets_.push_back(base + o.offsets_[k]);
    valid_.insert(valid_.end(), o.valid_.begin(), o.valid_.end());
  }
  o.Clear();
}

template <FieldElement E>
void TypedVector<E, true>::SetFrom(size_t i, const Vector& other, size_t j) {
  const TypedVector& o = Same(other);
  CheckIndex(i);
  o.CheckIndex(j);
  // The source may be this vector, whose bytes the replacement moves.
  const std::string text(o.View(j));
  Replace(i, text, o.Valid(j));
}

// Element k becomes the old element order[k]: {2, 0, 1} turns a, b, c into c, a, b. Gathering into
// a new vector copies each text once, where swaps would shift the bytes behind them every time.
template <FieldElement E>
void TypedVector<E, true>::Reorder(std::span<const size_t> order) {
  if (order.size() != Len()) {
    throw std::invalid_argument(fmt::format("reorder of {} elements with {} positions", Len(), order.size()));
  }
  for (size_t from : order) CheckIndex(from);
  TypedVector gathered(nullable_);
  gathered.AppendGathered(*this, order);
  *this = std::move(gathered);
}

template <FieldElement E>
std::unique_ptr<Vector> TypedVector<E, true>::NewEmpty(size_t n) const {
  return std::make_unique<TypedVector>(nullable_, n);
}

template <FieldElement E>
std::unique_ptr<Vector> TypedVector<E, true>::Clone() const {
  return std::make_unique<TypedVector>(*this);
}

// The member templates are defined in this .cc, so other sources link against these
// instantiations; a further text type needs its own line here.
template class TypedVector<std::string>;
template class TypedVector<RawJSON>;

}  // namespace vontra::sdk::data
